// The benchmark's peer: Playwright driving Debian's Chromium takes the same captures as
// Tessaro, one call after another, and prints the time of each call as JSON.
//   node captures.mjs URL LONG_URL OUT_DIR CALLS WIDTH HEIGHT
import { chromium } from 'playwright-core';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

const [url, longUrl, outDir, callsText, widthText, heightText] = process.argv.slice(2);
const calls = Number(callsText);
const viewport = { width: Number(widthText), height: Number(heightText) };

// Headless, and without the background services that try to reach the internet.
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport });
  await page.goto(url, { waitUntil: 'load' });

  async function timeCalls(kind, take, ext = kind) {
    await take(join(outDir, `warm-${kind}.${ext}`)); // the first call sets things up: not counted
    const times = [];
    const sizes = [];
    for (let i = 0; i < calls; i++) {
      const path = join(outDir, `${kind}${i}.${ext}`);
      const started = performance.now();
      await take(path);
      times.push(performance.now() - started);
      sizes.push(statSync(path).size);
    }
    return { times, sizes };
  }

  const png = await timeCalls('png', (path) => page.screenshot({ path }));
  // The same print as Tessaro's SaveToPDF: A4, backgrounds printed, no margins.
  const pdf = await timeCalls('pdf', (path) => page.pdf({ path, format: 'A4', printBackground: true }));
  await page.goto(longUrl, { waitUntil: 'load' });
  const full = await timeCalls('full', (path) => page.screenshot({ path, fullPage: true }), 'png');
  const element = await timeCalls('element', (path) => page.locator('#chart').screenshot({ path }),
                                  'png');
  console.log(JSON.stringify({ version: browser.version(), png, pdf, full, element }));
} finally {
  await browser.close();
}
