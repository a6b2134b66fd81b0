// What the rest of the page calls on the handbrake screen. Keep these names stable.
export { ZARN_HID, ZARN_CMD } from './protocol.js';
export { chartBounds } from './arithmetic.js';
