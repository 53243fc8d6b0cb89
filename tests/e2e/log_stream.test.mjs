// Both pages follow the log stream "/api/logs" the same way: a stream the service refuses (503
// past its cap) is closed by the browser, and the page opens a new one a little later.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarnwick, launchBrowser, openPage } from './helpers.mjs';

let svc;
let browser;

before(async () => {
  svc = await startTarnwick();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

for (const route of ['/', '/settings']) {
  test(`${route}: a refused log stream is opened again`, async () => {
    const context = await browser.newContext();
    let refused = 0;
    let opened = 0;
    await context.route('**/api/logs', async (r) => {
      if (refused === 0) {
        refused += 1;
        await r.fulfill({ status: 503, headers: { 'Retry-After': '1' }, contentType: 'text/plain', body: 'busy\n' });
      } else {
        opened += 1;
        await r.continue();
      }
    });
    const page = await context.newPage();
    await page.goto(svc.url + route);
    await page.waitForFunction(() => document.body.dataset.ready === 'true' || document.querySelector('#settings-form'));
    const until = Date.now() + 15000;
    while (opened === 0 && Date.now() < until) await new Promise((done) => setTimeout(done, 100));
    assert.equal(refused, 1);
    assert.ok(opened >= 1, 'no second stream was opened');
    await context.close();
  });
}
