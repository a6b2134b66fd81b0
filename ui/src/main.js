// The page script: set-up, event wiring and the fixed start-up sequence.
import { installNativeDragRegions } from './drag.js';
import { startStartupSplash } from './startup.js';
import { installEventWiring } from './events.js';
import { installAxisCloseGuard, syncMaximizeControl } from './window-controls.js';
import { readStoredThemeMode, setThemeMode, watchSystemTheme } from './theme.js';
import { initSettingsControls } from './settings.js';
import { updateAppScale } from './scale.js';
import { setScreen } from './screens.js';
import { zarnCall } from './handbrake-link.js';
import { DEFERRED_START_MS } from './config.js';
import { runFeatureStartup, runDeferredFeatureStart, runAccountSessionStartup } from './features/index.js';

installNativeDragRegions();
const splashPlaying = startStartupSplash();
installEventWiring();
watchSystemTheme();

function runStartupSequence() {
  installAxisCloseGuard();
  setThemeMode(readStoredThemeMode(), false);
  initSettingsControls();
  runFeatureStartup();
  updateAppScale();
  syncMaximizeControl();
  zarnCall('setHandbrakeMode', false);
  zarnCall('profileCurve', 'progressive');
  setScreen('kavo');
  zarnCall('updateZarnLiveUi');
  zarnCall('startZarnStatusPolling');
  runAccountSessionStartup();
  setTimeout(runDeferredFeatureStart, DEFERRED_START_MS);
}

// While the splash covers the window, the shell behind it is set up once the splash's first frame is
// on screen, so the splash does not wait for it. A hidden window draws no frames, and a returning
// user sees the shell at once: both set it up now.
if (splashPlaying && document.visibilityState === 'visible') {
  requestAnimationFrame(() => setTimeout(runStartupSequence, 0));
} else {
  runStartupSequence();
}
