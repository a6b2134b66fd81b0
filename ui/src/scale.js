// The 1920 x 1080 stage is scaled as a whole to fit the window.
import { DESIGN_WIDTH, DESIGN_HEIGHT } from './config.js';

export function stageScale(width, height) {
  return Math.min(width / DESIGN_WIDTH, height / DESIGN_HEIGHT).toFixed(4);
}

export function updateAppScale() {
  const root = document.documentElement.style;
  root.setProperty('--app-scale', stageScale(window.innerWidth, window.innerHeight));
  root.setProperty('--stage-width', `${DESIGN_WIDTH}px`);
  root.setProperty('--stage-height', `${DESIGN_HEIGHT}px`);
}
