import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, pageServer } from '../harness/index.mjs';

let browser;
let page;
before(async () => {
  browser = await launchBrowser();
  // The document as served, before any script touches it.
  const context = await browser.newContext({ javaScriptEnabled: false });
  page = await context.newPage();
  await page.goto((await pageServer()).url);
});
after(async () => { await closeShared(browser); });

// [selector, how many] — every hook the page's scripts and style sheet rely on.
const HOOKS = [
  ['html[lang="tr"]', 1], ['body.startup-pending', 1], ['link[rel="stylesheet"][href="./styles.css"]', 1],
  ['.app-shell', 1], ['aside.sidebar', 1], ['header.topbar[data-window-drag]', 1], ['main.workspace', 1],
  ['.brand-block img.brand-logo[src="./assets/velko-logo.svg"][alt="Velko Sim Racing"]', 1], ['.brand-subtitle', 1],
  ['nav.side-nav[aria-label="Ana menü"] > button.nav-item', 3],
  ['.nav-item.active[data-screen-target="kavo"]', 1], ['.nav-item[data-screen-target="store"]', 1], ['.nav-item[data-screen-target="settings"]', 1],
  ['.nav-item > span.nav-icon svg[viewBox="0 0 24 24"]', 3],
  ['.sidebar-footer .version[data-app-version]', 1], ['.current-version[data-app-update-status] .blue-check', 1],
  ['button.sidebar-update-action[data-settings-action="check-app-update"][hidden]', 1],
  ['.profile .avatar', 1], ['.profile-copy button.profile-toggle[aria-label="Velko Kavo hesabını aç"] strong', 1],
  ['.profile-copy > span', 1], ['.profile-copy small i', 1],
  ['.guest-profile strong[data-i18n="sidebar.guest.title"]', 1], ['.guest-profile span[data-i18n="sidebar.guest.copy"]', 1],
  ['.guest-profile button[data-sidebar-login][data-i18n="sidebar.guest.action"]', 1],
  ['.topbar-brand', 1], ['.topbar-tools button.top-icon.theme-toggle[data-theme-toggle][aria-label="Gece modu"][aria-pressed="false"]', 1],
  ['.theme-toggle .moon-icon', 1], ['.theme-toggle .sun-icon', 1], ['.topbar-tools span.topbar-divider', 1],
  ['button.window-button[data-window-action="minimize"][aria-label="Küçült"]', 1],
  ['button.window-button[data-window-action="maximize"][aria-label="Büyüt"] .maximize-icon', 1],
  ['button.window-button[data-window-action="maximize"] .restore-icon', 1],
  ['button.window-button.close[data-window-action="close"][aria-label="Kapat"]', 1],
  ['main.workspace > section.screen[data-screen]', 4], ['section.screen.active', 1],
  ['section.screen.kavo-screen.active[data-screen="kavo"]', 1], ['section.screen.store-screen[data-screen="store"]', 1],
  ['section.screen.settings-screen[data-screen="settings"]', 1], ['section.screen.detail-screen.zarn-screen[data-screen="zarn"]', 1],
  ['.kavo-banner img[data-kavo-banner-image][src="./assets/kavo-race-banner.png"][alt="Velko yarış bannerı"]', 1],
  ['.kavo-banner-copy[data-kavo-banner-copy][hidden] strong[data-kavo-banner-headline]', 1],
  ['.kavo-banner-copy span[data-kavo-banner-body]', 1], ['.kavo-banner-copy button[data-kavo-banner-action][hidden]', 1],
  ['.kavo-heading-row h1.kavo-title', 1], ['.kavo-heading-row aside.device-counter strong', 1], ['.device-counter span', 1],
  ['.kavo-heading-row button.kavo-add-device[data-add-device-open] > span', 1],
  ['.device-grid article.device-card.disconnected[data-device-id="zarn-handbrake"]', 1],
  ['.device-card button.manage-link[data-screen-target="zarn"] span.gear-mini', 1],
  ['.device-card img.device-card-product[src="./assets/zarn-handbrake-product.png"]', 1],
  ['.device-card .device-name strong', 1], ['.device-meta .device-connection .dot', 1], ['.device-meta .device-connection mark', 1],
  ['.device-meta .device-update[hidden] mark', 1], ['.device-meta .device-update strong', 1],
  ['section.updates-card h2', 1], ['.updates-list .update-line', 3], ['.update-line > span.dot.soft', 3],
  ['.update-line[data-kavo-firmware-status]', 1], ['.update-line[data-kavo-app-status]', 1], ['.update-line[data-update-key="kavo.updateLineCare"]', 1],
  ['section.pellor-banner img.pellor-banner-art[data-kavo-secondary-banner-image][src="./assets/pellor-chip-banner.png"]', 1],
  ['.pellor-banner img.pellor-logo-white[src="./assets/pellor-logo.svg"][alt="Pellor™"]', 1],
  ['.pellor-copy strong', 1], ['.pellor-copy span', 1],
  ['section.store-coming-soon[aria-labelledby="storeTitle"] .store-visual img.store-favicon[src="./assets/velko-favicon.svg"]', 1],
  ['.store-copy-block p.store-eyebrow', 1], ['.store-copy-block h1#storeTitle', 1], ['.store-copy-block p.store-copy', 1],
  ['.store-status span', 1], ['.store-status strong', 1],
  ['aside.settings-nav-panel h1', 1], ['nav.settings-tabs[aria-label="Ayar kategorileri"] button[data-settings-tab]', 7],
  ['[data-settings-tab="general"].active', 1],
  ['section.settings-content article.settings-panel[data-settings-panel]', 7], ['.settings-panel.active[data-settings-panel="general"]', 1],
  ['.settings-panel > h2', 7], ['.settings-row .toggle-switch[data-setting-key]', 15],
  ['.toggle-switch[data-setting-key] > span', 15], ['.toggle-switch[data-setting-key] > b', 15],
  ['.settings-row > div > strong', 26], ['.settings-row > div > span', 26],
  ['.settings-row .settings-action[data-settings-action="check-app-update"]', 2],
  ['.settings-row.app-update-row', 2],
  ['.settings-action.dark[data-settings-action="refresh-devices"]', 1], ['.settings-action.dark[data-settings-action="open-feedback"]', 1],
  ['.settings-action.dark[data-settings-action="export-diagnostics"]', 1], ['.settings-action.danger[data-settings-action="reset-local-settings"]', 1],
  ['[data-settings-panel="appearance"] > .theme-options[aria-label="Tema"] button.theme-card[data-theme-option]', 3],
  ['.theme-card.active[data-theme-option="system"][aria-pressed="true"] .theme-preview.follow', 1],
  ['.theme-card[data-theme-option="day"] .theme-preview.light', 1], ['.theme-card[data-theme-option="night"] .theme-preview.dark', 1],
  ['[data-settings-panel="appearance"] .settings-list.compact .settings-row', 1],
  ['.language-picker[data-language-picker][data-choice-key="language"]', 1],
  ['button.language-picker-trigger[data-language-trigger][aria-haspopup="true"][aria-expanded="false"] span[data-language-current]', 1],
  ['.language-picker-trigger i', 1],
  ['.language-radio-list[role="radiogroup"][aria-label="Dil"] > button[role="radio"][data-settings-choice][data-setting-value]', 7],
  ['.language-radio-list > button.active[data-setting-value="system"][aria-checked="true"]', 1],
  ['.language-radio-list span.radio-mark', 7], ['.language-radio-list span[data-language-option-label]', 7],
  ['[data-settings-panel="privacy"] .settings-list > .settings-row:first-child[data-installation-id-row] code[data-installation-id]', 1],
  ['[data-settings-panel="privacy"] .settings-list > .settings-row.danger:last-child', 1],
  ['.product-title-block.zarn-title-block button.back-control[data-screen-target="kavo"][aria-label="Kavoa dön"]', 1],
  ['.zarn-title-block h1 strong', 1], ['.zarn-title-block h1 span', 1],
  ['.connection-copy p.device-connection span.dot[data-zarn-status-dot]', 1], ['.connection-copy mark[data-zarn-connection]', 1],
  ['.connection-copy p.zarn-update-line[data-zarn-update][hidden] mark', 1], ['[data-zarn-update] button[data-zarn-update-install]', 1],
  ['.connection-copy b[data-zarn-fw]', 1], ['.connection-copy button[data-device-modal-open]', 1],
  ['.zarn-axis-gauge[aria-label] img[src="./assets/rev-bar1.svg"]', 1], ['.zarn-axis-gauge span.zarn-axis-marker', 1],
  ['.zarn-axis-gauge strong[data-zarn-axis-readout]', 1],
  ['.product-stage.zarn-product-stage img.product-image.zarn-product-image[src="./assets/zarn-handbrake-product.png"]', 1],
  ['section.pellor-status .sensor-table [data-metric]', 3], ['[data-metric="cpu"] span.sensor-icon.chip', 1], ['[data-metric="cpu"] i', 1],
  ['[data-metric="magnetic-field"] span.sensor-icon.magnetic', 1], ['[data-metric="magnetic-field"] strong.small', 1],
  ['[data-metric="pellor"] img.sensor-icon.pellor-mark[src="./assets/pellor-mark.svg"]', 1],
  ['[data-metric="pellor"] strong.scope-value span.pellor-scope[data-pellor-scope] svg[viewBox="0 0 64 22"] polyline[data-pellor-wave][points="0,11 64,11"]', 1],
  ['section.handbrake-mode-panel .mode-head h2', 1],
  ['.mode-head button.help-dot.tooltip-trigger[aria-label="El freni modu açıklaması"][data-tooltip]', 1],
  ['.mode-switch-row button.mode-label.analog.active', 1],
  ['.mode-switch-row button.toggle-switch.on.knob-left.mode-toggle[aria-label="El freni modu: Analog Eksen"]', 1],
  ['.mode-switch-row button.mode-label.button.muted', 1],
  ['.button-mode-options .trigger-range input[type="range"][min="1"][max="100"][value="45"][aria-label="Buton tetik eşiği"]', 1],
  ['.trigger-range span', 1], ['.trigger-range b', 1],
  ['.button-mode-options .persistent-row strong', 1], ['.persistent-row button.toggle-switch[data-zarn-persistent-button]', 1],
  ['section.axis-settings-card.side-card > h2', 1],
  ['.reverse-axis-row strong .help-dot[aria-label="Ters eksen açıklaması"]', 1],
  ['.reverse-axis-row .axis-quick-actions .toggle-switch:not([data-setting-key])', 1],
  ['.axis-quick-actions button.axis-calibration-button[data-zarn-calibration-start]', 1],
  ['span.axis-live-sr[data-zarn-calibration-status][aria-live="polite"]', 1], ['small.axis-live-sr[data-zarn-calibration-detail]', 1],
  ['.curve-block[data-axis-response] h3', 1], ['.curve-block button.curve-reset[hidden]', 1],
  ['svg.curve-chart[viewBox="0 0 320 245"] rect[data-curve-deadzone-start][x="45"][y="33"][height="172"]', 1],
  ['.curve-chart path.chart-grid-horizontal', 1], ['.curve-chart path.chart-grid-vertical', 1], ['.curve-chart path.curve-line', 1],
  ['.curve-chart g.curve-points circle[r="8"][data-point-index]', 5],
  ['.curve-chart path[data-curve-raw-guide]', 1], ['.curve-chart path[data-curve-raw-marker]', 1],
  ['.curve-chart circle[data-curve-live-point][r="6"]', 1], ['.curve-chart text', 5],
  ['div[data-curve-live-tooltip]', 1], ['output[data-deadzone-start-output]', 1],
  ['[data-axis-response-track] span.axis-active-range', 1], ['[data-axis-response-track] span.axis-deadzone-area.start', 1],
  ['button.axis-deadzone-handle.start[data-deadzone-handle="start"][aria-label="Ölü bölge ayarı"][aria-valuemin="0"][aria-valuemax="30"][aria-valuenow="4"]', 1],
  ['input[data-deadzone-input][value="4"]', 1],
  ['.chart-zoom button[data-curve-resolution="increase"][aria-label="Eğri kontrol noktası ekle"]', 1],
  ['.chart-zoom button[data-curve-resolution="decrease"][aria-label="Eğri kontrol noktası kaldır"]', 1],
  ['.profiles-block h3', 1], ['.profiles-block button[data-curve-profile]', 6], ['button.active[data-curve-profile="progressive"]', 1],
  ['.axis-save-row span.axis-save-status[data-axis-save-status] i', 1],
  ['.axis-save-row button.axis-revert-button[data-axis-revert][disabled]', 1], ['.axis-save-row button.axis-save-button[data-axis-save][disabled]', 1],
  ['.welcome-overlay[data-welcome-overlay][aria-hidden="true"] section.welcome-panel[role="dialog"][aria-modal="true"][tabindex="-1"][aria-labelledby="welcomeTitle"]', 1],
  ['.welcome-messages h2.welcome-message.first[data-i18n="welcome.title"]', 1], ['.welcome-messages p.welcome-message.second[data-i18n="welcome.copy"]', 1],
  ['.welcome-final .welcome-actions button.primary[data-welcome-action="login"][disabled]', 1],
  ['.welcome-final .welcome-actions button.secondary[data-welcome-action="guest"][disabled]', 1],
  ['nav.onboarding-nav[aria-label="Onboarding navigation"] [data-onboarding-nav="back"][aria-label="Geri"]', 1],
  ['nav.onboarding-nav [data-onboarding-nav="next"][aria-label="İleri"]', 1],
  ['.kavo-login-overlay[data-kavo-login-overlay][aria-hidden="true"] section.kavo-login-panel[role="dialog"][aria-labelledby="kavoLoginTitle"]', 1],
  ['button[data-kavo-login-close][data-i18n-aria-label="kavoLogin.close"]', 1],
  ['.kavo-login-frame .kavo-auth-screen[data-kavo-login-screen] form.kavo-auth-card[data-kavo-login-form]', 1],
  ['[data-kavo-login-status][aria-live="polite"] strong', 1], ['[data-kavo-login-status] span', 1],
  ['input[type="text"][autocomplete="username"][data-kavo-login-user][data-i18n-placeholder="kavoLogin.emailPlaceholder"]', 1],
  ['input[type="password"][autocomplete="current-password"][data-kavo-login-password][data-i18n-placeholder="kavoLogin.passwordPlaceholder"]', 1],
  ['input[data-kavo-login-remember]', 1], ['button[data-kavo-login-complete]', 1],
  ['.kavo-auth-card [data-velko-path="/hesabim/lost-password/"]', 1],
  ['.add-device-overlay[data-add-device-overlay][aria-hidden="true"] section.add-device-modal[role="dialog"][aria-labelledby="addDeviceTitle"]', 1],
  ['[data-add-step-dot]', 3], ['[data-add-step-dot="connect"].active', 1], ['[data-add-device-stage]', 3],
  ['[data-add-device-stage="connect"].active [data-add-device-action="scan"]', 1], ['[data-add-device-stage="scan"] [data-add-device-close]', 1],
  ['[data-add-device-close]', 3], ['[data-add-device-found-title][data-i18n="addDevice.ready.title"]', 1],
  ['[data-add-device-found-copy][data-i18n="addDevice.ready.copy"]', 1],
  ['[data-add-device-model]', 1], ['[data-add-device-serial]', 1], ['[data-add-device-fw]', 1], ['[data-add-device-connection]', 1],
  ['[data-add-device-account-title][data-i18n="addDevice.account.title"]', 1],
  ['[data-add-device-account-copy][data-i18n="addDevice.account.copy"]', 1],
  ['[data-add-device-action="finish"]', 1], ['[data-add-device-action="kavo-login"]', 1],
  ['.device-about-overlay[data-device-modal-overlay][aria-hidden="true"] section.device-about-modal[role="dialog"][aria-labelledby="deviceAboutTitle"]', 1],
  ['.device-modal-identity [data-device-about-label]', 10], ['.device-modal-identity [data-device-about-value]', 10],
  ['[data-device-about-heading="kavo"] [data-device-warranty-help]', 1],
  ['.card-actions.device-modal-actions [data-device-about-action="kavo"]', 1], ['.device-modal-actions [data-device-about-action="support"][data-velko-path="/support-general/"]', 1],
  ['section.device-modal-support > h2', 1], ['.device-modal-support > button[data-velko-path]', 3],
  ['.device-modal-support > button strong + small + b', 3],
  ['.device-modal-support [data-velko-path="/indirmeler/"]', 1], ['.device-modal-support [data-velko-path="/service-request/"]', 1],
  ['.settings-notice[data-settings-notice][role="status"][aria-live="polite"]', 1],
  ['.calibration-guide-overlay[data-calibration-guide-overlay][aria-hidden="true"] section.calibration-guide-dialog[role="dialog"][aria-labelledby="calibrationGuideTitle"]', 1],
  ['[data-calibration-guide-close]', 1], ['[data-calibration-guide-title]', 1], ['[data-calibration-guide-copy]', 1],
  ['[data-calibration-guide-meter]', 1], ['[data-calibration-guide-readout]', 1], ['[data-calibration-guide-state]', 1],
  ['[data-calibration-step]', 3], ['button[data-calibration-guide-continue][disabled]', 1],
  ['.firmware-progress-overlay[data-firmware-progress-overlay][aria-hidden="true"] section.firmware-progress-dialog[role="dialog"][aria-labelledby="firmwareProgressTitle"]', 1],
  ['[data-firmware-progress-kicker]', 1], ['[data-firmware-progress-close][hidden]', 1], ['[data-firmware-progress-title]', 1],
  ['[data-firmware-progress-copy]', 1], ['[data-firmware-progress-meter][role="progressbar"][aria-valuemin="0"][aria-valuemax="100"] [data-firmware-progress-bar]', 1],
  ['[data-firmware-progress-percent]', 1], ['[data-firmware-step]', 6],
  ['.settings-sheet-overlay[data-settings-sheet-overlay][aria-hidden="true"] section.settings-sheet[role="dialog"][aria-labelledby="settingsSheetTitle"]', 1],
  ['[data-settings-sheet-close]', 1], ['h2[data-settings-sheet-title]', 1], ['div[data-settings-sheet-body]', 1],
  ['[data-i18n]', 41], ['[data-i18n-placeholder]', 2], ['[data-i18n-aria-label]', 1],
];

test('the document carries every hook the scripts and the style sheet use', async () => {
  const counts = await page.evaluate((hooks) => hooks.map(([selector]) => document.querySelectorAll(selector).length), HOOKS);
  const wrong = HOOKS.map(([selector, want], i) => [selector, want, counts[i]]).filter(([, want, got]) => want !== got);
  assert.deepEqual(wrong, []);
});

test('the stage, its layers and the scripts come in the order the page expects', async () => {
  const shape = await page.evaluate(() => ({
    title: document.title,
    shell: Array.from(document.querySelector('.app-shell').children).map((el) => el.className.split(' ')[0]),
    scripts: Array.from(document.scripts).map((s) => s.getAttribute('src')),
    lastInBody: Array.from(document.body.children).slice(-3).map((el) => el.tagName),
    inlineScripts: Array.from(document.scripts).filter((s) => !s.src).length,
    register: document.querySelector('.kavo-auth-card [data-velko-path^="/register/"]').dataset.velkoPath,
    login: document.querySelector('[data-device-about-action="kavo"]').dataset.velkoPath,
    languages: Array.from(document.querySelectorAll('[data-setting-value]')).map((b) => b.dataset.settingValue),
    panels: Array.from(document.querySelectorAll('[data-settings-panel]')).map((p) => p.dataset.settingsPanel),
    points: Array.from(document.querySelectorAll('[data-point-index]')).map((c) => c.dataset.pointIndex),
    profiles: Array.from(document.querySelectorAll('[data-curve-profile]')).map((b) => b.dataset.curveProfile),
    steps: Array.from(document.querySelectorAll('[data-firmware-step]')).map((li) => li.dataset.firmwareStep),
  }));
  assert.deepEqual(shape, {
    title: 'Velko Helmdeck',
    shell: ['sidebar', 'topbar', 'workspace', 'welcome-overlay', 'kavo-login-overlay', 'add-device-overlay', 'device-about-overlay',
      'settings-notice', 'calibration-guide-overlay', 'firmware-progress-overlay', 'settings-sheet-overlay'],
    scripts: ['./assets/startup-guard.js', './assets/velko-splash.js', './renderer.js'],
    lastInBody: ['SCRIPT', 'SCRIPT', 'SCRIPT'],
    inlineScripts: 0,
    register: '/register/?redirect_to=https%3A%2F%2Fvelkosimracing.com%2Fkavo%2F',
    login: '/giris/?redirect_to=https%3A%2F%2Fvelkosimracing.com%2Fkavo%2F',
    languages: ['system', 'tr', 'en', 'de', 'fr', 'es', 'it'],
    panels: ['general', 'appearance', 'connection', 'updates', 'notifications', 'feedback', 'privacy'],
    points: ['0', '1', '2', '3', '4'],
    profiles: ['progressive', 'linear', 'aggressive', 'soft', 'custom1', 'custom2'],
    steps: ['prepare', 'download', 'verify', 'install', 'pellor', 'done'],
  });
});

test('every data-i18n key of the document is in the table, with the Turkish text the document shows', async () => {
  const { i18n } = await import('../../src/i18n/index.js');
  const marked = await page.evaluate(() => Array.from(document.querySelectorAll('[data-i18n]')).map((el) => [el.dataset.i18n, el.textContent.trim()]));
  const differs = ['addDevice.scan.title'];
  for (const [key, text] of marked) {
    assert.ok(key in i18n.tr, `unknown key ${key}`);
    if (!differs.includes(key)) assert.equal(text, i18n.tr[key], key);
  }
});
