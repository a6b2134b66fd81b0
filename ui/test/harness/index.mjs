// Everything a page test needs, in one import.
export * from './page.mjs';
export { startPageServer } from './server.mjs';
export { contentSecurityPolicy, scriptHashes, SCRIPT_ORDER } from './csp.mjs';
