// Independent oracle for the URL differential test. Reads lines of hex-encoded UTF-8 and answers one
// line each, so tabs and newlines inside inputs survive the pipe:
//   "U <input> [<base>]" -> "FAIL", or href protocol username password hostname port pathname search hash
//   "F <name> <value>"   -> the URLSearchParams serialisation of that one pair
// Empty fields are written as "-".
import { createInterface } from 'node:readline';

const hex = (s) => Buffer.from(s, 'utf8').toString('hex') || '-';
const unhex = (h) => (h === '-' ? '' : Buffer.from(h, 'hex').toString('utf8'));

for await (const line of createInterface({ input: process.stdin })) {
  const [kind, a, b] = line.split(' ');
  if (kind === 'F') {
    console.log(hex(new URLSearchParams([[unhex(a), unhex(b)]]).toString()));
    continue;
  }
  let url;
  try {
    url = b === undefined ? new URL(unhex(a)) : new URL(unhex(a), unhex(b));
  } catch {
    console.log('FAIL');
    continue;
  }
  console.log([url.href, url.protocol, url.username, url.password, url.hostname, url.port,
    url.pathname, url.search, url.hash].map(hex).join(' '));
}
