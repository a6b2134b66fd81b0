// The maker's content document on the home screen: banners, in-app announcements, view reports and
// tracked campaign links. Campaign copy and URLs come from outside and only ever enter as text or
// attribute values.
import { isSarvoRuntime, sarvoInvoke } from '../host.js';
import { VELKO_CONTROL_APP_VERSION, VELKO_HOST } from '../config.js';
import { t, activeLanguage } from '../i18n/index.js';
import { $, setLineWithDot } from '../dom.js';
import { readStoredText, writeStoredText, readStoredJson, writeStoredJson, isPlainObject } from '../storage.js';
import { openExternalVelkoUrl } from '../links.js';
import { isVelkoUrl } from '../url-scope.js';
import { activeScreenName } from '../screens.js';
import { updateKavoUpdateSummary } from './updates-card.js';

export const CONTROL_CONTENT_CHECK_INTERVAL_MS = 15 * 60 * 1000;
const CONTENT_SCHEMA = 'velko-content/v1';
const CONTENT_KEY = 'velko-control-content-v1';
const SEED_KEY = 'velko-content-rollout-seed';
const EVENTS_KEY = 'velko-control-content-events-v1';
const EVENT_MARKER_LIMIT = 300;
const ANNOUNCEMENT_LIMIT = 3;
const PLATFORM = 'windows';
const DEFAULT_MAIN_IMAGE = './assets/kavo-race-banner.png';
const DEFAULT_MAIN_ALT = 'Velko yarış bannerı';
const DEFAULT_SECONDARY_IMAGE = './assets/pellor-chip-banner.png';
const CAMPAIGN_ATTRIBUTES = ['data-campaign-id', 'data-campaign-revision', 'data-campaign-channel'];

export let currentControlContent = null;
export let installationTestId = '';
let contentTimer = null;
let sessionSeed = '';
let defaults = null;

// The markup's own sources win over the built-in paths, read once before anything is replaced.
function defaultImages() {
  if (defaults) return defaults;
  const main = $('[data-kavo-banner-image]');
  const secondary = $('[data-kavo-secondary-banner-image]');
  defaults = {
    main: main?.getAttribute('src') || DEFAULT_MAIN_IMAGE,
    mainAlt: main?.getAttribute('alt') || DEFAULT_MAIN_ALT,
    secondary: secondary?.getAttribute('src') || DEFAULT_SECONDARY_IMAGE,
  };
  return defaults;
}

export function isValidContentDocument(doc, now = Date.now()) {
  if (!isPlainObject(doc) || doc.schemaVersion !== CONTENT_SCHEMA) return false;
  const expires = Date.parse(doc.expiresAt);
  return Number.isFinite(expires) && expires > now;
}

export function readCachedControlContent(now = Date.now()) {
  const doc = readStoredJson(CONTENT_KEY, null);
  return isValidContentDocument(doc, now) ? doc : null;
}

export function writeCachedControlContent(doc) {
  return writeStoredJson(CONTENT_KEY, doc);
}

export function compareTripletVersions(left, right) {
  const parts = (text) => {
    const match = /(\d+)\.(\d+)\.(\d+)/.exec(String(text ?? ''));
    return match ? match.slice(1, 4).map(Number) : [0, 0, 0];
  };
  const a = parts(left);
  const b = parts(right);
  for (let i = 0; i < 3; i += 1) {
    if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

export function getContentRolloutSeed() {
  const stored = readStoredText(SEED_KEY);
  if (stored && /^[0-9a-f]{32}$/.test(stored)) return stored;
  if (sessionSeed) return sessionSeed;
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  const seed = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  // Without storage the bucket would change on every read; one fixed seed keeps the page consistent.
  if (!writeStoredText(SEED_KEY, seed) || readStoredText(SEED_KEY) !== seed) {
    sessionSeed = 'local-session';
    return sessionSeed;
  }
  return seed;
}

export function contentRolloutBucket(campaignId, seed = getContentRolloutSeed()) {
  const text = `${seed}:${campaignId}`;
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash >>> 0) % 100;
}

export function isControlCampaignActive(campaign, channel, now = Date.now(), seed) {
  if (!isPlainObject(campaign) || campaign.enabled !== true) return false;
  if (!Array.isArray(campaign.channels) || !campaign.channels.includes(channel)) return false;
  const starts = Date.parse(campaign.startsAt);
  const ends = Date.parse(campaign.endsAt);
  if (!Number.isFinite(starts) || !Number.isFinite(ends) || !(starts <= now && now < ends)) return false;
  if (Array.isArray(campaign.platforms) && campaign.platforms.length && !campaign.platforms.includes(PLATFORM)) return false;
  if (campaign.minAppVersion && compareTripletVersions(VELKO_CONTROL_APP_VERSION, campaign.minAppVersion) < 0) return false;
  if (campaign.maxAppVersion && compareTripletVersions(VELKO_CONTROL_APP_VERSION, campaign.maxAppVersion) > 0) return false;
  const percent = campaign.rolloutPercent === undefined || campaign.rolloutPercent === null ? 100 : Number(campaign.rolloutPercent);
  return contentRolloutBucket(String(campaign.id), seed ?? getContentRolloutSeed()) < percent;
}

export function localizedCampaignCopy(campaign, language = activeLanguage) {
  const locales = campaign?.locales;
  if (!isPlainObject(locales)) return null;
  const own = (key) => (Object.prototype.hasOwnProperty.call(locales, key) && isPlainObject(locales[key]) ? locales[key] : null);
  const code = String(language || '');
  const first = Object.values(locales).find(isPlainObject) || null;
  return own(code) || own(code.split('-')[0]) || own('en') || first;
}

const textOf = (value) => (typeof value === 'string' ? value : '');

function markCampaign(el, campaign, channel) {
  el.setAttribute('data-campaign-id', String(campaign.id));
  el.setAttribute('data-campaign-revision', String(campaign.revision));
  el.setAttribute('data-campaign-channel', channel);
}

function clearCampaign(el) {
  if (!el) return;
  for (const name of CAMPAIGN_ATTRIBUTES) el.removeAttribute(name);
}

// A banner that is a link is named by its campaign's headline; a picture alone names nothing.
function makeClickable(container, campaign, channel) {
  markCampaign(container, campaign, channel);
  container.setAttribute('role', 'link');
  container.setAttribute('aria-label', textOf(localizedCampaignCopy(campaign)?.headline).trim() || t('kavo.campaignLink'));
  container.tabIndex = 0;
  container.classList.add('is-clickable-campaign');
}

function defaultUpdateLines(list) {
  list.replaceChildren();
  const make = (attribute, key) => {
    const line = document.createElement('div');
    line.className = 'update-line';
    if (attribute) line.setAttribute(attribute, '');
    if (key) line.dataset.updateKey = key;
    const dot = document.createElement('span');
    dot.className = 'dot soft';
    line.append(dot, ' ');
    list.append(line);
    return line;
  };
  make('data-kavo-firmware-status');
  make('data-kavo-app-status');
  setLineWithDot(make(null, 'kavo.updateLineCare'), t('kavo.updateLineCare'));
}

export function resetKavoRemoteContent() {
  const d = defaultImages();
  const mainImage = $('[data-kavo-banner-image]');
  if (mainImage) {
    mainImage.setAttribute('src', d.main);
    mainImage.setAttribute('alt', d.mainAlt);
  }
  const copy = $('[data-kavo-banner-copy]');
  if (copy) copy.hidden = true;
  const secondaryImage = $('[data-kavo-secondary-banner-image]');
  if (secondaryImage) {
    secondaryImage.setAttribute('src', d.secondary);
    secondaryImage.setAttribute('alt', '');
  }
  for (const container of [$('.kavo-banner'), $('.pellor-banner')]) {
    if (!container) continue;
    clearCampaign(container);
    container.removeAttribute('role');
    container.removeAttribute('aria-label');
    container.removeAttribute('tabindex');
    container.classList.remove('is-clickable-campaign');
  }
  for (const el of [$('.pellor-logo-white'), $('.pellor-copy')]) if (el) el.hidden = false;
  const action = $('[data-kavo-banner-action]');
  if (action) {
    action.hidden = true;
    action.removeAttribute('data-external-url');
    clearCampaign(action);
  }
  const list = $('.updates-list');
  if (list) defaultUpdateLines(list);
  updateKavoUpdateSummary();
}

// A campaign is a link only when the program would open its action URL; any other stays plain text
// instead of a click that does nothing.
function hasCampaignLink(campaign) {
  return Boolean(campaign?.actionUrl) && isVelkoUrl(campaign.actionUrl, VELKO_HOST) !== null;
}

function announcementLine(campaign) {
  const copy = localizedCampaignCopy(campaign);
  const hasLink = hasCampaignLink(campaign);
  const line = document.createElement(hasLink ? 'button' : 'div');
  if (hasLink) line.type = 'button';
  line.className = 'update-line';
  const dot = document.createElement('span');
  dot.className = 'dot soft';
  const body = document.createElement('span');
  body.className = 'campaign-copy';
  const strong = document.createElement('strong');
  strong.textContent = textOf(copy?.headline) || 'Velko';
  const small = document.createElement('small');
  small.textContent = textOf(copy?.body);
  body.append(strong, small);
  line.append(dot, body);
  if (hasLink) {
    const arrow = document.createElement('span');
    arrow.className = 'campaign-arrow';
    arrow.textContent = '›';
    line.append(arrow);
    markCampaign(line, campaign, 'in_app');
  }
  return line;
}

function activeAnnouncements(doc) {
  const list = Array.isArray(doc?.announcements) ? doc.announcements : [];
  return list.filter((c) => isControlCampaignActive(c, 'in_app')).slice(0, ANNOUNCEMENT_LIMIT);
}

export function applyControlContent(doc) {
  if (!isValidContentDocument(doc)) {
    resetKavoRemoteContent();
    currentControlContent = null;
    return;
  }
  resetKavoRemoteContent();
  currentControlContent = doc;
  const main = doc.kavoBanner;
  const mainCopy = isControlCampaignActive(main, 'kavo_banner') ? localizedCampaignCopy(main) : null;
  const mainContainer = $('.kavo-banner');
  if (mainCopy && mainContainer) {
    const image = $('[data-kavo-banner-image]');
    if (main.imageUrl && image) {
      image.setAttribute('src', String(main.imageUrl));
      image.setAttribute('alt', textOf(mainCopy.headline));
    }
    const action = $('[data-kavo-banner-action]');
    if (hasCampaignLink(main)) {
      makeClickable(mainContainer, main, 'kavo_banner');
      if (action && mainCopy.actionLabel) {
        action.textContent = textOf(mainCopy.actionLabel);
        action.setAttribute('data-external-url', String(main.actionUrl));
        markCampaign(action, main, 'kavo_banner');
        action.hidden = false;
      }
    }
  }
  const secondary = doc.kavoSecondaryBanner;
  const secondaryContainer = $('.pellor-banner');
  if (isControlCampaignActive(secondary, 'kavo_banner') && secondaryContainer) {
    const copy = localizedCampaignCopy(secondary);
    const image = $('[data-kavo-secondary-banner-image]');
    if (image) {
      image.setAttribute('src', secondary.imageUrl ? String(secondary.imageUrl) : defaultImages().secondary);
      image.setAttribute('alt', textOf(copy?.headline));
    }
    if (secondary.imageUrl) for (const el of [$('.pellor-logo-white'), $('.pellor-copy')]) if (el) el.hidden = true;
    if (hasCampaignLink(secondary)) makeClickable(secondaryContainer, secondary, 'kavo_banner');
  }
  const announcements = activeAnnouncements(doc);
  const list = $('.updates-list');
  if (list && announcements.length) list.append(...announcements.map(announcementLine));
  updateKavoUpdateSummary();
  recordVisibleControlContent(doc);
}

export function readRecordedContentEvents() {
  return readStoredJson(EVENTS_KEY, {}, isPlainObject);
}

export function contentEventMarker(campaign, eventType, channel) {
  return [campaign.id, campaign.revision, eventType, channel].join(':');
}

export async function recordControlContentEvent(campaign, eventType, channel, now = Date.now()) {
  if (!isSarvoRuntime || !campaign?.id || !campaign.revision) return false;
  const marker = contentEventMarker(campaign, eventType, channel);
  if (Object.prototype.hasOwnProperty.call(readRecordedContentEvents(), marker)) return true;
  try {
    await sarvoInvoke('notification_event_record', {
      request: { campaignId: campaign.id, revision: campaign.revision, eventType, channel, language: activeLanguage },
    });
    const map = readRecordedContentEvents();
    map[marker] = now;
    const kept = Object.entries(map).sort(([, a], [, b]) => (Number(b) || 0) - (Number(a) || 0)).slice(0, EVENT_MARKER_LIMIT);
    if (!writeStoredJson(EVENTS_KEY, Object.fromEntries(kept))) throw new Error('event markers could not be stored');
    return true;
  } catch (error) {
    console.warn('Velko content event could not be recorded', error);
    return false;
  }
}

export function recordVisibleControlContent(doc = currentControlContent) {
  if (!doc || activeScreenName() !== 'kavo') return;
  for (const banner of [doc.kavoBanner, doc.kavoSecondaryBanner]) {
    if (isControlCampaignActive(banner, 'kavo_banner')) recordControlContentEvent(banner, 'in_app_view', 'kavo_banner');
  }
  for (const campaign of activeAnnouncements(doc)) recordControlContentEvent(campaign, 'in_app_view', 'in_app');
}

export function findCurrentCampaign(id, revision) {
  const doc = currentControlContent;
  if (!doc) return null;
  const candidates = [doc.kavoBanner, doc.kavoSecondaryBanner, ...(Array.isArray(doc.announcements) ? doc.announcements : [])];
  return candidates.find((c) => isPlainObject(c) && c.id === id && Number(c.revision) === Number(revision)) || null;
}

export async function trackedCampaignUrl(campaign, channel) {
  if (!hasCampaignLink(campaign)) return '';
  if (!isSarvoRuntime) return String(campaign.actionUrl);
  try {
    const url = await sarvoInvoke('notification_click_url_get', { campaignId: campaign.id, revision: campaign.revision, channel });
    return typeof url === 'string' && url ? url : String(campaign.actionUrl);
  } catch {
    return String(campaign.actionUrl);
  }
}

export async function openTrackedCampaign(campaign, channel) {
  const url = await trackedCampaignUrl(campaign, channel);
  if (url) await openExternalVelkoUrl(url);
}

export function openCampaignElement(el) {
  const campaign = findCurrentCampaign(el.dataset.campaignId, el.dataset.campaignRevision);
  if (campaign) openTrackedCampaign(campaign, el.dataset.campaignChannel).catch(() => {});
}

export async function refreshControlContent() {
  if (!isSarvoRuntime) {
    applyControlContent(readCachedControlContent());
    return null;
  }
  try {
    const doc = await sarvoInvoke('control_content_get');
    if (!isValidContentDocument(doc)) throw new Error('Velko content response expired or invalid');
    writeCachedControlContent(doc);
    applyControlContent(doc);
    return doc;
  } catch (error) {
    applyControlContent(readCachedControlContent());
    console.warn('Velko remote content unavailable; using safe local fallback', error);
    return null;
  }
}

export function scheduleControlContentRefresh() {
  clearTimeout(contentTimer);
  contentTimer = setTimeout(async () => {
    try {
      await refreshControlContent();
    } catch { /* falls back inside */ }
    scheduleControlContentRefresh();
  }, CONTROL_CONTENT_CHECK_INTERVAL_MS);
}

export async function loadInstallationTestId() {
  const el = $('[data-installation-id]');
  if (!isSarvoRuntime || !el) return;
  try {
    const id = await sarvoInvoke('notification_installation_id_get');
    installationTestId = typeof id === 'string' ? id : '';
    el.textContent = installationTestId;
  } catch {
    el.textContent = 'Kullanılamıyor';
  }
}

// A banner image that fails falls back to the built-in picture, once.
export function installBannerImageFallback() {
  const d = defaultImages();
  for (const [selector, fallback] of [['[data-kavo-banner-image]', d.main], ['[data-kavo-secondary-banner-image]', d.secondary]]) {
    const image = $(selector);
    image?.addEventListener('error', () => {
      const wanted = new URL(fallback, document.baseURI).href;
      if (image.src !== wanted) image.setAttribute('src', fallback);
    });
  }
}
