// Opening the maker's web pages in the system browser, with a sheet showing the address as fallback.
import { VELKO_HOST } from './config.js';
import { sarvoOpenUrl, getVelkoWindow } from './host.js';
import { isVelkoUrl, velkoUrlForPath } from './url-scope.js';
import { openSettingsSheet } from './sheet.js';

export async function openExternalVelkoUrl(url) {
  const normalised = isVelkoUrl(url, VELKO_HOST);
  if (!normalised) return false;
  try {
    const open = sarvoOpenUrl();
    if (open) {
      await open(normalised);
      return true;
    }
    const bridge = getVelkoWindow();
    if (typeof bridge?.openExternal === 'function') return Boolean(await bridge.openExternal(normalised));
  } catch {
    return false;
  }
  return false;
}

export async function openVelkoLink(path, fallbackTitle, fallbackText) {
  const url = velkoUrlForPath(path, VELKO_HOST);
  if (!(await openExternalVelkoUrl(url))) {
    const text = document.createElement('p');
    text.textContent = fallbackText;
    const address = document.createElement('p');
    const bold = document.createElement('strong');
    bold.textContent = url;
    address.append(bold);
    openSettingsSheet(fallbackTitle, [text, address]);
  }
  return url;
}
