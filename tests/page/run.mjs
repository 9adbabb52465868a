// Runs the page tests with node's test runner, or says plainly why they cannot run on this
// machine (no Chromium on PATH, or playwright-core not installed by `npm ci`) and exits 0.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

if (!findChromium()) {
  console.log('page tests skipped: no chromium on PATH (scripts/setup installs it)');
  process.exit(0);
}
if (!fs.existsSync(path.join(here, 'node_modules', 'playwright-core', 'package.json'))) {
  console.log('page tests skipped: playwright-core is not installed; run `npm ci` in tests/page (scripts/setup does)');
  process.exit(0);
}

// The stand-in files run side by side. The real-program files (real-*.test.mjs) each start the
// program, which binds the fixed ports 8766 and 8765: one file at a time, after the others.
const files = fs.readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
const real = files.filter((f) => f.startsWith('real-'));
const runs = [files.filter((f) => !real.includes(f)), ...real.map((f) => [f])];
let failed = false;
for (const batch of runs) {
  const run = spawnSync(process.execPath, ['--test', '--test-reporter=tap', ...batch],
    { cwd: here, stdio: 'inherit' });
  if (run.status !== 0) failed = true;
}
process.exit(failed ? 1 : 0);
