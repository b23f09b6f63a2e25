// The animation of one period: the run's snapshots drawn frame by frame,
// played or stepped with the slider, with the drift from the exact
// eigenstate at the frame shown. Its state is page.animation.
import { drawPanels } from './canvas.js';
import { exactEigenstate } from './eigenstate.js';
import { formatNumber } from './format.js';
import { makeGrid } from './grid.js';

const frameMs = 40;

// No frames, paused; `exact` is the initial eigenstate on the grid.
export const stillAnimation = () => ({ frames: null, steps: null, side: 0, stepCount: 0, scale: 1, exact: null, playing: false, timer: 0, last: 0 });

// The largest |real part − exact| at a frame: the exact real part at step s
// of S is the eigenstate times cos(2π·s/S). NaN cells are counted apart.
function driftText(animation, grid, step) {
  const turn = Math.cos((2 * Math.PI * step) / animation.stepCount);
  let largest = 0;
  let nan = 0;
  grid.forEach((column, ix) => column.forEach((v, iy) => {
    const d = Math.abs(v - animation.exact[ix][iy] * turn);
    if (Number.isNaN(d)) ++nan;
    else if (d > largest) largest = d;
  }));
  const text = `largest |Re ψ − exact| here: ${formatNumber(largest, 3)}`;
  return nan > 0 ? `${text} (${nan} NaN ${nan === 1 ? 'cell' : 'cells'} left out)` : text;
}

function frameGrid(animation, f) {
  const { side } = animation;
  const base = f * side * side;
  return makeGrid(side, (ix, iy) => animation.frames[base + ix * side + iy]);
}

function show(page, f) {
  const { ui, animation } = page;
  const step = animation.steps[f];
  const of = animation.stepCount;
  const grid = frameGrid(animation, f);
  drawPanels(ui.animation, [{ name: `real part at step ${step}`, range: `${formatNumber((step / of) * 100, 3)} % of the period`, values: grid, scale: animation.scale }]);
  ui.driftOut.textContent = driftText(animation, grid, step);
  ui.step.value = String(f);
  ui.stepOut.textContent = `step ${step} of ${of}`;
  ui.step.setAttribute('aria-valuetext', `step ${step} of ${of}`);
}

function tick(page, now) {
  const { ui, animation } = page;
  if (!animation.playing) return;
  if (now - animation.last >= frameMs) {
    animation.last = now;
    const next = (Number(ui.step.value) + 1) % animation.steps.length;
    show(page, next);
  }
  animation.timer = requestAnimationFrame((later) => tick(page, later));
}

export function setPlaying(page, on) {
  const { ui, animation } = page;
  animation.playing = on && animation.frames !== null;
  ui.play.textContent = animation.playing ? 'Pause' : 'Play';
  ui.play.setAttribute('aria-pressed', String(animation.playing));
  cancelAnimationFrame(animation.timer);
  if (animation.playing) animation.timer = requestAnimationFrame((now) => tick(page, now));
}

// The frame shown drawn again, for the room the panel has now.
export function redrawFrame(page) {
  if (page.animation.frames) show(page, Number(page.ui.step.value));
}

// The frame the slider was moved to, paused.
export function showSliderStep(page) {
  setPlaying(page, false);
  show(page, Number(page.ui.step.value));
}

// The snapshots of a run, shown at their last frame; none hides the player.
export function setFrames(page, snapshots, fileScale) {
  const { ui, animation } = page;
  if (!snapshots || snapshots.steps.length === 0) {
    animation.frames = null;
    ui.driftOut.textContent = '';
    ui.animationPanel.classList.remove('has-frames');
    return;
  }
  animation.frames = snapshots.real;
  animation.steps = snapshots.steps;
  animation.side = snapshots.side;
  animation.stepCount = snapshots.stepCount;
  animation.scale = fileScale;
  animation.exact = exactEigenstate(snapshots.level, snapshots.side);
  ui.step.max = String(animation.steps.length - 1);
  ui.animationPanel.classList.add('has-frames');
  setPlaying(page, false);
  show(page, animation.steps.length - 1);
}

export function stopAnimation(page) {
  setPlaying(page, false);
  page.animation.frames = null;
  page.ui.driftOut.textContent = '';
  page.ui.animationPanel.classList.remove('has-frames');
}
