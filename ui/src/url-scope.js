// Which addresses may leave the page for the system browser: the program's URL opener's own rule,
// https on the maker's host or a subdomain with no user name, password or port, so the page never
// shows a link whose click the program would refuse.
export function isVelkoUrl(url, host) {
  let parsed;
  try {
    parsed = new URL(String(url));
  } catch {
    return null;
  }
  const wanted = String(host).toLowerCase();
  const actual = parsed.hostname;
  if (parsed.protocol !== 'https:') return null;
  if (parsed.username || parsed.password || parsed.port) return null;
  const subdomain = actual.length > wanted.length + 1 && actual.endsWith(`.${wanted}`);
  if (actual !== wanted && !subdomain) return null;
  return parsed.href;
}

export function velkoUrlForPath(path, host) {
  return `https://${host}${String(path)}`;
}
