// The page's one live record of the handbrake and the editor and settings state around it.
import { defaultCurveProfiles, copyCurve } from './curve.js';

export const zarnLive = {
  connected: false,
  // The host's own text of why the handbrake is not connected (the program's status error, such as an
  // open refused for want of access), empty when the page's own text said it.
  disconnectReason: '',
  // Which unit the program last said is connected (its status record's `unit`); every command goes
  // out for it, so the program refuses one that would reach another unit.
  unit: 0,
  ready: false,
  rawAngle: 0,
  filteredAngle: 0,
  bootRestAngle: 0,
  bootRestValid: false,
  travelAxis: 0,
  linearAxis: 0,
  axis: 0,
  inputPercent: 0,
  percent: 0,
  status: 0,
  sensorTemperature: null,
  cpuTemperature: null,
  firmware: '--',
  updateAvailable: false,
  latestFirmware: '',
  serial: '',
  uid: '',
  hardwareRevision: '',
  usage: null,
  calibrationValid: false,
  restAngle: 0,
  pulledAngle: 0,
  deadzone: 1,
  filter: 0,
  buttonMode: false,
  buttonThreshold: 45,
  buttonActive: false,
  persistentButton: false,
  invertedAxis: false,
  calibrationRunning: false,
  calibrationStatus: 'El freni ekseni bekleniyor.',
  calibrationDetail: 'Canlı eksen değeri',
  calibrationSamples: [],
  calibrationMaxPercent: 0,
  calibrationResultActive: false,
};

const profiles = defaultCurveProfiles();

export const curveState = {
  curveProfiles: profiles,
  curvePoints: copyCurve(profiles.progressive),
  curvePointCount: 5,
  activeCurveProfile: 'progressive',
  activeCurvePointIndex: null,
  activeCurvePointerOffset: { x: 0, y: 0 },
  editingCurveProfile: null,
};

// What the device is being written, and when, is kept by writes.js.
export const axisState = {
  savedSnapshot: null,
  dirty: false,
  suppressCurveSync: false,
};
