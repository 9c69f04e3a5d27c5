// Pictures of the bridge's page for review and for the README, drawn by
// Debian's Chromium: every scene of scenes.mjs (ten units at a phone's size
// and a desk's, light and dark, a salvo armed, a source preselected, a unit
// down with what it last held, the record filtered).
// Usage: node screenshots.mjs FOLDER
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {launchBrowser} from './harness.mjs';
import {SCENES, openScene, picture, startSite} from './scenes.mjs';

const out = process.argv[2] || '.';
mkdirSync(out, {recursive: true});
const site = await startSite();
const browser = await launchBrowser();
try {
  for (const scene of SCENES) {
    const page = await openScene(browser, site, scene);
    const path = join(out, `${scene.name}.png`);
    await picture(page, scene, path);
    console.log(path);
    await page.context().close();
  }
} finally {
  await browser.close();
  await site.stop();
}
