// Which addresses may leave the page for the system browser: https on the maker's host or a subdomain.
export function isVelkoUrl(url, host) {
  let parsed;
  try {
    parsed = new URL(String(url));
  } catch {
    return null;
  }
  const wanted = String(host).toLowerCase();
  const actual = parsed.hostname.toLowerCase();
  if (parsed.protocol !== 'https:') return null;
  if (actual !== wanted && !actual.endsWith(`.${wanted}`)) return null;
  return parsed.href;
}

export function velkoUrlForPath(path, host) {
  return `https://${host}${String(path)}`;
}
