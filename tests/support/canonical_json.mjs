// The tests' canonical-JSON oracle, node's own: keys sorted by UTF-16 code units (JavaScript's string
// order) and JSON.stringify for every scalar (ECMAScript number form, RFC 8785 string escaping). It
// shares no code with core/json, so a fault there is not mirrored into the vectors made with it.
export function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).sort();
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}
