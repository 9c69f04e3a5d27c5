// The states of the bridge's page that its pictures show and that its
// accessibility is checked in: one site of ten units (a relay locked at
// its unit, one protected, a Cyrillic name, labelled sources, one unit that
// went down after it was seen, one that takes in two steps), at a phone's
// size and a desk's, light and dark.
import {mkdtempSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {Bridge, Unit, removeFolder} from './harness.mjs';

const PHONE = {width: 360, height: 640}, DESK = {width: 1280, height: 800};
const IDS = ['studio', 'hall', 'foyer', 'news', 'sport', 'edit1', 'edit2', 'mcr', 'tx', 'stage'];
const KEYS = {
  studio: 'INPUT1=Camera 3\nINPUT2=Studio feed\n',
  hall: 'TAKE=confirm\nINPUT1=Stage left\nINPUT2=Stage right\n',
};
const SALVOS = '[SALVO evening]\nLABEL=Evening programme\nstudio.A=1\nstudio.B=1\nhall.C=2\n' +
  '[SALVO night]\nLABEL=Night\nhall.B=1\n';

async function post(url, body) {
  const answer = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body)});
  if (answer.status !== 200) throw new Error(`${url}: ${answer.status}`);
}

// The site, in the state every scene starts from; stop() ends it.
export async function startSite() {
  const folder = mkdtempSync(join(tmpdir(), 'kdt-scenes-'));
  const units = {};
  for (const id of IDS) units[id] = await Unit.start();
  const bridge = await Bridge.start(units, {folder, http: SALVOS, unitKeys: KEYS});
  for (const id of IDS) await bridge.waitFor(`${id}: connected to`);
  await units.studio.panel('input A 2');
  await units.studio.panel('name B Студия 2');
  await units.studio.panel('lock C on');
  await units.hall.panel('input B 2');
  await post(bridge.url + 'api/units/hall/relays/a/protect', {on: true});
  await post(bridge.url + 'api/units/news/relays/b/input', {input: 2});
  await units.foyer.stop();  // down, after it was seen
  await bridge.waitFor('foyer: lost');
  return {
    bridge,
    async stop() {
      await bridge.stop();
      for (const unit of Object.values(units)) await unit.stop();
      removeFolder(folder);
    },
  };
}

// Each scene: its name, the browser's size and theme, what is done on the
// page, and what of it is pictured (a part, the screen, or the whole page).
export const SCENES = [
  {name: 'page-phone', viewport: PHONE},
  {name: 'page-phone-dark', viewport: PHONE, colorScheme: 'dark'},
  {name: 'page-desktop', viewport: DESK, fullPage: true, async act(page) {
    await page.getByRole('button', {name: 'Evening programme'}).click();
    await page.locator('.relay.target').first().waitFor();
  }},
  {name: 'page-desktop-dark', viewport: DESK, colorScheme: 'dark', fullPage: true},
  {name: 'page-confirm', viewport: PHONE, part: '.unit[data-id="hall"]', async act(page) {
    await page.getByRole('button', {name: 'hall RELAY C INPUT 2 Stage right', exact: true}).click();
    await page.getByRole('button', {name: 'Take INPUT 2 to hall RELAY C'}).waitFor();
  }},
  {name: 'page-unit-down', viewport: DESK, part: '.unit[data-id="foyer"]'},
  {name: 'page-record', viewport: DESK, part: '#record', async act(page) {
    await page.locator('#log-unit').selectOption('news');
    await page.locator('#log li').filter({hasText: 'news'}).first().waitFor();
  }},
];

// A page of its own for the scene, ready: every unit shown, the record in.
export async function openScene(browser, site, scene) {
  const context = await browser.newContext({viewport: scene.viewport, colorScheme: scene.colorScheme || 'light',
    locale: 'en-GB'});
  const page = await context.newPage();
  await page.goto(site.bridge.url);
  await page.locator('.unit[data-id="foyer"].down').waitFor();
  await page.getByRole('button', {name: 'stage RELAY C INPUT 1', exact: true}).and(page.locator(':enabled'))
    .waitFor();
  await page.locator('#log li').first().waitFor();
  if (scene.act) await scene.act(page);
  return page;
}

export async function picture(page, scene, path) {
  if (scene.part) await page.locator(scene.part).screenshot({path});
  else await page.screenshot({path, fullPage: Boolean(scene.fullPage)});
}
