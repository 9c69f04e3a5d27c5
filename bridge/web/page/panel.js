// The panel for many units: the compact view (one line per relay; the
// default on a narrow screen), the filter (a unit or a relay's name), the
// list that jumps to a unit, and the units each user has folded. What a
// user chose is kept in this browser, per user.
import {$, state, view} from './state.js';

const NARROW = window.matchMedia('(max-width: 599px)');
const keyOf = (what) => `kdt212-${what}:${state.user || ''}`;

// The user's choice, or, where they made none, the screen's width.
export function isCompact() {
  const chosen = localStorage.getItem(keyOf('view'));
  return chosen ? chosen === 'compact' : NARROW.matches;
}

function folded() {
  try {
    return new Set(JSON.parse(localStorage.getItem(keyOf('folded')) || '[]'));
  } catch (e) {
    return new Set();  // a value of someone else's making: nothing folded
  }
}

export function isFolded(id) {
  return folded().has(id);
}

export function setFolded(id, yes) {
  const ids = folded();
  if (ids.has(id) === yes) return;
  if (yes) ids.add(id);
  else ids.delete(id);
  if (ids.size) localStorage.setItem(keyOf('folded'), JSON.stringify([...ids]));
  else localStorage.removeItem(keyOf('folded'));
}

// What the filter leaves of a unit: all of it when its id matches, else
// the relays whose name does; nothing when neither.
export function filterUnit(id, names) {
  const text = $('filter').value.trim().toLocaleLowerCase();
  const hit = (name) => !text || name.toLocaleLowerCase().includes(text);
  const whole = hit(id);
  const relays = names.map((name) => whole || hit(name));
  return {shown: relays.some(Boolean), relays};
}

// The jump list follows the units the bridge serves.
export function listUnits(ids) {
  const jump = $('jump');
  const now = [...jump.options].slice(1).map((option) => option.value);
  if (now.join('\n') === ids.join('\n')) return;
  jump.replaceChildren(jump.options[0], ...ids.map((id) => new Option(id, id)));
}

function showChoice() {
  const compact = isCompact();
  document.body.classList.toggle('compact', compact);
  $('compact-view').checked = compact;
}

function jumpTo(id) {
  const card = document.querySelector(`.unit[data-id="${CSS.escape(id)}"]`);
  $('jump').value = '';
  if (!card) return;
  card.scrollIntoView({block: 'start'});
  card.querySelector('summary').focus({preventScroll: true});
}

// The choices of the user now logged in (or of nobody, without users).
export function showPanel() {
  showChoice();
  $('tools').hidden = false;
  $('choices').hidden = false;
}

export function hidePanel() {
  $('tools').hidden = true;
  $('choices').hidden = true;
  $('filter').value = '';
}

export function setUpPanel() {
  NARROW.addEventListener('change', () => {
    showChoice();
    view.refresh();
  });
  $('compact-view').addEventListener('change', (event) => {
    localStorage.setItem(keyOf('view'), event.target.checked ? 'compact' : 'cards');
    showChoice();
    view.refresh();
  });
  $('filter').addEventListener('input', () => view.refresh());
  $('jump').addEventListener('change', (event) => jumpTo(event.target.value));
}

// In the compact view a relay's line takes three Tab stops (its name and
// its two sources); Left and Right reach the rest of it.
export function lineKeys(event, controls) {
  if (!document.body.classList.contains('compact')) return;
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  const reachable = controls.filter((control) => !control.hidden && !control.disabled);
  const at = reachable.indexOf(document.activeElement);
  if (at < 0) return;
  const next = reachable[at + (event.key === 'ArrowRight' ? 1 : -1)];
  if (!next) return;
  event.preventDefault();
  next.focus();
}

export function inLineOnly() {
  return document.body.classList.contains('compact') ? -1 : 0;
}
