// The benchmark's peer: Playwright driving Debian's Chromium works through the same pages as
// Tessaro's step benchmark, one after another, and prints its times as JSON.
//   node steps.mjs BASE_URL PAGES MODE     (MODE: urls, or pairs: each page, then document.title)
import { chromium } from 'playwright-core';
import { performance } from 'node:perf_hooks';

const [base, pagesText, mode] = process.argv.slice(2);
const pages = Number(pagesText);

// Headless, and without the background services that try to reach the internet.
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  const steps = [];
  const scripts = [];
  let firstLoadEnd = 0;
  for (let i = 0; i < pages; i++) {
    const started = performance.now();
    await page.goto(`${base}/page/${i}`, { waitUntil: 'load' });
    const loaded = performance.now();
    if (i === 0) firstLoadEnd = Date.now();
    if (mode === 'pairs') await page.evaluate('document.title');
    const done = performance.now();
    steps.push(loaded - started);
    if (mode === 'pairs') scripts.push(done - loaded);
  }
  console.log(JSON.stringify({ version: browser.version(), firstLoadEnd, steps, scripts }));
} finally {
  await browser.close();
}
