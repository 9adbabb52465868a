// Finds the Chromium that the page tests drive: the first chromium on PATH. Kept free of
// playwright-core so that the runner can tell why the tests cannot run before anything is loaded.
import fs from 'node:fs';
import path from 'node:path';

const names = process.platform === 'win32'
  ? ['chromium.exe', 'chrome.exe']
  : ['chromium', 'chromium-browser'];

export function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of names) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        if (fs.statSync(file).isFile()) return file;
      } catch {
        // not here; keep looking
      }
    }
  }
  return null;
}
