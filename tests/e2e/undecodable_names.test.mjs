// Folder names that are not UTF-8 (an old archive tool's Latin-1 or GB18030 names): the page
// gets them from the output scan, shows their previews and deletes them by the same path.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, makePng } from './helpers.mjs';

let svc;
let browser;
const folders = [];

before(async () => {
  svc = await startTarnwick();
  fs.mkdirSync(svc.output, { recursive: true });
  for (const tail of [[0x63, 0x61, 0x66, 0xe9], [0xb2, 0xe2, 0xca, 0xd4, 0x2d, 0xff]]) {
    const dir = Buffer.concat([Buffer.from(svc.output + path.sep), Buffer.from(tail)]);
    fs.mkdirSync(dir);
    const join = (name) => Buffer.concat([dir, Buffer.from(path.sep + name)]);
    fs.writeFileSync(join('project.json'), JSON.stringify({ title: 'odd name', type: 'video', preview: 'preview.png' }));
    fs.writeFileSync(join('preview.png'), makePng(32, 18, [200, 40, 40], [40, 40, 200]));
    folders.push(dir);
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

test('odd folder names are listed, previewed and deleted by their own bytes', async () => {
  const page = await openPage(browser, svc.url + '/');
  const result = await page.evaluate(async (output) => {
    const { previewUrl } = await import('/static/js/api.js');
    const post = async (route, body) => (await fetch(route, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    })).json();
    const scan = await post('/api/output/scan', { outputPath: output });
    const files = scan.data.files;
    const widths = [];
    for (const f of files) {
      const img = new Image();
      img.src = previewUrl(f.preview);
      await img.decode().catch(() => {});
      widths.push(img.naturalWidth);
    }
    const removed = await post('/api/output/delete', { dirPaths: files.map((f) => f.dir_path) });
    return { count: files.length, widths, deleted: removed.data.deleted, errors: removed.data.results.map((r) => r.error) };
  }, svc.output);
  assert.equal(result.count, 2);
  assert.deepEqual(result.widths, [32, 32]);
  assert.equal(result.deleted, 2, JSON.stringify(result.errors));
  for (const dir of folders) assert.equal(fs.existsSync(dir), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
