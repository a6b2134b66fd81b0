// A JavaScript twin of the simulated handbrake for page tests. A classic script: the browser runs it
// before the page (as an init script) and node loads it for its own checks; either way it sets
// globalThis.ZarnSim. The device keeps live and saved settings, a scriptable lever, a command log and
// fault switches, and answers both hosts: the program's bridge commands and WebHID output reports.
(function install(root) {
  const AXIS_MAX = 65535;
  const NOT_FOUND = 'Velko Zarn Handbrake bulunamadi.';
  const OTHER_UNIT = 'Baska bir Velko Zarn Handbrake baglandi.';

  const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
  const hi = (v) => (v >> 8) & 0xff;
  const lo = (v) => v & 0xff;
  const u16 = (b, i) => ((b[i] << 8) | b[i + 1]) >>> 0;
  const s16 = (v) => [hi((v + 0x10000) & 0xffff), lo((v + 0x10000) & 0xffff)];

  // The same device as the C++ twin's golden replies: identity, calibration, a straight two-point curve,
  // analog mode and the lever at a quarter of its travel.
  function defaults() {
    return {
      firmware: [1, 4, 2],
      serial: 'ZHB2C7-000123',
      uid: 'ZH-UID-0123456789ABCDEF0',
      hardwareRevision: 0x0102,
      claimKey: 'KV-7Q2M-9XPL-44RD',
      restAngle: 300,
      pulledAngle: 3700,
      calibrationValid: true,
      deadzone: 0x051f,
      filter: 2,
      curve: [[0, 0], [65535, 65535]],
      buttonMode: false,
      buttonThreshold: 0x8000,
      persistentButton: false,
      invertedAxis: false,
      leverFraction: 0.25,
      leverAngle: null,
      sensorStatus: 0,
      sensorTemperature: 312,
      cpuTemperature: 405,
      usageCounters: [42, 360000, 128, 14400, 3, 1, 5120, 860, 12, 20480, 1800],
    };
  }

  // The golden file's device block names its identity in the program's forms.
  function fromFixtureDevice(device) {
    const out = { ...device };
    if (typeof device.firmwareVersion === 'string') out.firmware = (device.firmwareVersion.match(/\d+/g) || []).slice(0, 3).map(Number);
    if (typeof device.hardwareRevision === 'string') out.hardwareRevision = parseInt(device.hardwareRevision, 16);
    if (typeof device.lever === 'number') out.leverFraction = device.lever;
    return out;
  }

  const SETTING_KEYS = ['restAngle', 'pulledAngle', 'calibrationValid', 'deadzone', 'filter', 'curve', 'buttonMode',
    'buttonThreshold', 'persistentButton', 'invertedAxis'];

  function pick(state) {
    const out = {};
    for (const key of SETTING_KEYS) out[key] = key === 'curve' ? state.curve.map((p) => p.slice()) : state[key];
    return out;
  }

  class ZarnSim {
    constructor(device = {}) {
      const base = { ...defaults(), ...fromFixtureDevice(device) };
      this.identity = { firmware: base.firmware, serial: base.serial, uid: base.uid, hardwareRevision: base.hardwareRevision };
      this.claimKey = base.claimKey;
      this.usageCounters = base.usageCounters;
      this.live = pick(base);
      this.saved = pick(base);
      // The lever is either an angle or, without one, a fraction of the calibrated travel.
      this.leverFraction = base.leverAngle === null ? base.leverFraction : null;
      this._lever = base.leverAngle ?? 0;
      this.ready = true;
      this.sensorStatus = base.sensorStatus;
      this.temperatures = { sensor: base.sensorTemperature, cpu: base.cpuTemperature };
      this.pluggedIn = true;
      this.log = [];
      // Fault switches: command codes that get no reply, a failing save, older firmware's empty 0x49,
      // a not-ready sensor for the next n reads, the program's text for a device listed but not opened.
      this.faults = { silent: new Set(), saveFails: false, emptyOutputMode: false, notReadyReads: 0, rejectCalibration: false,
        openError: '', ...base.faults };
      this.sensorPayloadLength = 28;
      // Time the device takes to answer, on the page's clock.
      this.replyDelayMs = base.replyDelayMs || 0;
      // A second unit of the same product, as the C++ twin's: its own identity and saved settings.
      this.otherUnit = {
        identity: { ...this.identity, serial: 'ZHB2C7-000456', uid: 'ZH-UID-FEDCBA9876543210F', hardwareRevision: 0x0103 },
        saved: { ...pick(base), deadzone: 3277, filter: 1, curve: [[0, 0], [32768, 20000], [65535, 65535]] },
      };
      // The program met another unit behind a reopen and has not told the page yet.
      this.unitChanged = false;
      // The program's count of the units it met (the status record's `unit`).
      this.unit = 0;
    }

    // The unit that is in is pulled and the other one put in its place. The program finds out at its
    // next reopen; until a status read has said so it refuses the page's commands, and after it every
    // command still meant for the unit before.
    switchUnit() {
      const { identity, saved } = this.otherUnit;
      this.otherUnit = { identity: this.identity, saved: this.saved };
      this.identity = identity;
      this.saved = saved;
      this.live = pick(saved);
      this.unitChanged = true;
      this.unit += 1;
    }

    get plugged() {
      return this.pluggedIn;
    }

    // Plugged in again, the device starts from its saved settings, as the C++ twin and the real one do.
    set plugged(plugged) {
      if (plugged && !this.pluggedIn) this.live = pick(this.saved);
      this.pluggedIn = Boolean(plugged);
    }

    later(fn) {
      if (!this.replyDelayMs) return fn();
      return new Promise((resolve, reject) => {
        setTimeout(() => { try { resolve(fn()); } catch (error) { reject(error); } }, this.replyDelayMs);
      });
    }

    get lever() {
      if (this.leverFraction === null) return this._lever;
      const l = this.live;
      return Math.round(l.restAngle + this.leverFraction * (l.pulledAngle - l.restAngle)) & 0xfff;
    }

    set lever(angle) {
      this.leverFraction = null;
      this._lever = angle & 0xfff;
    }

    leverPercent() {
      const valid = this.live.calibrationValid;
      const rest = valid ? this.live.restAngle : this.bootRest ?? this.lever;
      // The device measures straight from rest to pulled, not the short way round.
      let span = valid ? this.live.pulledAngle - this.live.restAngle : 1024;
      if (span === 0) span = 1024;
      let travel = this.lever - rest;
      if (span < 0) { span = -span; travel = -travel; }
      return clamp(clamp(travel, 0, span) / span, 0, 1) * 100;
    }

    leverAxis() {
      return Math.round((this.leverPercent() / 100) * AXIS_MAX);
    }

    // The device's own output: deadzone, its curve in axis units, reverse; in button mode all or nothing.
    outputAxis() {
      if (this.live.buttonMode) return this.buttonActive() ? AXIS_MAX : 0;
      const lever = this.leverAxis();
      const dz = this.live.deadzone;
      const x = lever <= dz ? 0 : ((lever - dz) * AXIS_MAX) / (AXIS_MAX - dz);
      const pts = this.live.curve.map(([out, inp]) => [inp, out]).sort((a, b) => a[0] - b[0]);
      let y = pts[pts.length - 1][1];
      if (x <= pts[0][0]) y = pts[0][1];
      for (let i = 0; i < pts.length - 1; i += 1) {
        const [x0, y0] = pts[i];
        const [x1, y1] = pts[i + 1];
        if (x >= x0 && x <= x1) { y = y0 + ((y1 - y0) * (x - x0)) / ((x1 - x0) || 1); break; }
      }
      const out = Math.round(clamp(y, 0, AXIS_MAX));
      return this.live.invertedAxis ? AXIS_MAX - out : out;
    }

    buttonActive() {
      return this.live.buttonMode && this.leverAxis() >= this.live.buttonThreshold;
    }

    full(bytes) {
      const out = new Array(64).fill(0);
      bytes.forEach((b, i) => { out[i] = b & 0xff; });
      return out;
    }

    calibrationReply(code, ok = 1) {
      const l = this.live;
      return [code, 11, ok, l.calibrationValid ? 1 : 0, hi(l.restAngle), lo(l.restAngle), hi(l.pulledAngle), lo(l.pulledAngle),
        hi(l.deadzone), lo(l.deadzone), l.filter, hi(this.leverAxis()), lo(this.leverAxis())];
    }

    outputModeReply(code) {
      const l = this.live;
      return [code, 7, l.buttonMode ? 1 : 0, hi(l.buttonThreshold), lo(l.buttonThreshold), this.buttonActive() ? 1 : 0,
        l.persistentButton ? 1 : 0, 0, l.invertedAxis ? 1 : 0];
    }

    // A scripted lever: one angle per sensor read of the page (the last one stays).
    nextLever() {
      if (this.leverScript && this.leverScript.length) {
        this.lever = this.leverScript.length > 1 ? this.leverScript.shift() : this.leverScript[0];
      }
    }

    sensorReply() {
      const ready = this.faults.notReadyReads > 0 ? (this.faults.notReadyReads -= 1, 0) : (this.ready ? 1 : 0);
      const out = this.outputAxis();
      const axis = this.leverAxis();
      const l = this.live;
      const temps = [...s16(this.temperatures.sensor), ...s16(this.temperatures.cpu)];
      const payload = [hi(this.lever), lo(this.lever), hi(this.lever), lo(this.lever), hi(out), lo(out), ready, this.sensorStatus,
        hi(axis), lo(axis), hi(axis), lo(axis), ...temps, l.buttonMode ? 1 : 0, this.buttonActive() ? 1 : 0,
        hi(l.buttonThreshold), lo(l.buttonThreshold), l.persistentButton ? 1 : 0, 0, l.invertedAxis ? 1 : 0, 0, ...temps];
      const L = this.sensorPayloadLength;
      return [0x01, L, ...payload.slice(0, L)];
    }

    // One command: answers the 64-byte reply, or null when the device stays silent.
    command(cmd, payloadIn = []) {
      const payload = Array.from(payloadIn);
      this.log.push({ at: Date.now(), cmd, payload });
      if (!this.plugged || this.faults.silent.has(cmd)) return null;
      const l = this.live;
      switch (cmd) {
        case 0x01:
          if (!this.readingStatus) this.nextLever();
          return this.full(this.sensorReply());
        case 0x04:
          l.filter = clamp(payload[0] ?? 0, 0, 4);
          l.deadzone = u16(payload, 1) || 0;
          return this.full([0x04, 3, l.filter, hi(l.deadzone), lo(l.deadzone)]);
        case 0x08:
          if (this.faults.saveFails) return this.full([0x08, 1, 0]);
          this.saved = pick(l);
          return this.full([0x08, 1, 1]);
        case 0x10: return this.full([0x10, 3, ...this.identity.firmware]);
        case 0x11: {
          const bytes = [0x11, 52, 1, this.identity.serial.length];
          for (let i = 0; i < 24; i += 1) bytes.push(this.identity.serial.charCodeAt(i) || 0);
          for (let i = 0; i < 24; i += 1) bytes.push(this.identity.uid.charCodeAt(i) || 0);
          bytes.push(hi(this.identity.hardwareRevision), lo(this.identity.hardwareRevision));
          return this.full(bytes);
        }
        case 0x12: {
          const bytes = [0x12, 46, 1, 1];
          for (const value of this.usageCounters) bytes.push((value >>> 24) & 0xff, (value >>> 16) & 0xff, hi(value), lo(value));
          return this.full(bytes);
        }
        case 0x13: return this.full([0x13, 2 + this.claimKey.length, 1, this.claimKey.length, ...this.claimKey.split('').map((c) => c.charCodeAt(0))]);
        case 0x44: return this.full(this.calibrationReply(0x44));
        case 0x45:
          // Like the C++ twin: a pulled angle below the rest angle is refused and nothing changes.
          if (this.faults.rejectCalibration || (u16(payload, 2) & 0xfff) < (u16(payload, 0) & 0xfff)) {
            return this.full(this.calibrationReply(0x45, 0));
          }
          l.restAngle = u16(payload, 0) & 0xfff;
          l.pulledAngle = u16(payload, 2) & 0xfff;
          l.deadzone = u16(payload, 4);
          l.filter = clamp(payload[6] ?? 0, 0, 4);
          l.calibrationValid = true;
          return this.full(this.calibrationReply(0x45));
        case 0x46: {
          const count = payload[0];
          const curve = [];
          for (let i = 0; i < count; i += 1) curve.push([u16(payload, 1 + 4 * i), u16(payload, 3 + 4 * i)]);
          if (count >= 2 && count <= 8) l.curve = curve;
          return this.full([0x46, 2, count >= 2 && count <= 8 ? 1 : 0, count]);
        }
        case 0x47: {
          const bytes = [0x47, 2 + 4 * l.curve.length, 1, l.curve.length];
          for (const [out, inp] of l.curve) bytes.push(hi(out), lo(out), hi(inp), lo(inp));
          return this.full(bytes);
        }
        case 0x48:
          l.buttonMode = payload[0] === 1;
          l.buttonThreshold = u16(payload, 1);
          l.persistentButton = payload[3] === 1;
          l.invertedAxis = payload[4] === 1;
          return this.full(this.outputModeReply(0x48));
        case 0x49:
          if (this.faults.emptyOutputMode) return this.full([0x49]);
          return this.full(this.outputModeReply(0x49));
        case 0x50: return this.full([0x50, 8, 1, 1, 1, 1, 0, 0, 0x04, 0x00]);
        default:
          return this.full([cmd, 0]);
      }
    }

    // The program's zarn_read_status record.
    status() {
      const failed = (error) => ({ connected: false, ready: false, firmware_version: null, serial: null, uid: null, hardware_revision: null,
        usage: null, raw_angle: 0, filtered_angle: 0, output_axis: 0, linear_axis: 0, travel_axis: 0, sensor_status: 0,
        sensor_temperature_c_x10: null, mcu_temperature_c_x10: null, error, unit: this.unit });
      if (this.unitChanged) {
        this.unitChanged = false;
        return failed(OTHER_UNIT);
      }
      if (!this.plugged || this.faults.openError) return failed(this.plugged ? this.faults.openError : NOT_FOUND);
      this.readingStatus = true;
      const reply = this.command(0x01);
      this.readingStatus = false;
      const out = u16(reply, 6);
      return {
        connected: true,
        ready: reply[8] === 1,
        firmware_version: `v${this.identity.firmware.join('.')}`,
        serial: this.identity.serial,
        uid: this.identity.uid,
        hardware_revision: `0x${this.identity.hardwareRevision.toString(16).toUpperCase().padStart(4, '0')}`,
        usage: null,
        raw_angle: this.lever,
        filtered_angle: this.lever,
        output_axis: out,
        linear_axis: u16(reply, 10),
        travel_axis: u16(reply, 12),
        sensor_status: this.sensorStatus,
        sensor_temperature_c_x10: this.temperatures.sensor,
        mcu_temperature_c_x10: this.temperatures.cpu,
        error: null,
        unit: this.unit,
      };
    }

    // The bridge's zarn_command: a silent or unplugged device rejects like the program does.
    bridgeCommand(args) {
      if (this.unitChanged || (args.unit ?? 0) !== this.unit) throw OTHER_UNIT;
      if (this.plugged && this.faults.openError) throw this.faults.openError;
      const reply = this.command(args.cmd, args.payload || []);
      if (!reply) {
        const code = args.cmd.toString(16).padStart(2, '0');
        throw this.plugged ? `Zarn komutu 0x${code} zaman asimina ugradi` : NOT_FOUND;
      }
      return reply;
    }

    commands() {
      return this.log.map((entry) => entry.cmd);
    }

    // Hooks the twin into the page's hosts (called in the page).
    attach() {
      const test = root.__velkoTest;
      if (test && test.handlers) {
        test.handlers.zarn_read_status = () => this.later(() => this.status());
        test.handlers.zarn_command = (args) => this.later(() => this.bridgeCommand(args));
      }
      if (root.__velkoHid) {
        root.__velkoHid.responder = (reportId, bytes) => this.later(() => {
          const reply = this.command(bytes[0], bytes.slice(1));
          return reply ? { reportId, bytes: reply } : null;
        });
      }
    }
  }

  root.ZarnSim = ZarnSim;
  // In the page the twin attaches itself, with the device settings the test put in __zarnSimDevice.
  if (typeof root.document !== 'undefined') {
    root.__zarnSim = new ZarnSim(root.__zarnSimDevice || {});
    root.__zarnSim.attach();
  }
}(typeof window !== 'undefined' ? window : globalThis));
