// The first-start decision: made once the welcome gate was answered, or while a session is stored.
import { ONBOARDING_KEY } from '../config.js';
import { readStoredText, writeStoredText } from '../storage.js';
import { readStoredKavoSession } from './account-records.js';

export function hasCompletedOnboarding() {
  return readStoredText(ONBOARDING_KEY) === '1' || readStoredKavoSession() !== null;
}

export function markOnboardingComplete() {
  writeStoredText(ONBOARDING_KEY, '1');
}
