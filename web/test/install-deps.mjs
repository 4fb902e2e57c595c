// Installs web/'s locked test dependencies with `npm ci`, unless node_modules already holds
// exactly the versions of package-lock.json (then nothing is fetched at all).
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const lock = JSON.parse(readFileSync(path.join(web, 'package-lock.json'), 'utf8'));

function installedVersion(key) {
  const manifest = path.join(web, key, 'package.json');
  if (!existsSync(manifest)) return null;
  try {
    return JSON.parse(readFileSync(manifest, 'utf8')).version;
  } catch {
    return null;
  }
}

const stale = Object.entries(lock.packages || {})
  .filter(([key, info]) => key !== '' && !info.optional)
  .filter(([key, info]) => installedVersion(key) !== info.version)
  .map(([key]) => key);

if (stale.length === 0) {
  console.log('web test dependencies: up to date');
  process.exit(0);
}

console.log(`web test dependencies: installing (${stale.join(', ')})`);
const run = spawnSync('npm', ['ci', '--include=dev', '--no-audit', '--no-fund', '--prefer-offline'], { cwd: web, stdio: 'inherit' });
if (run.error) {
  console.error(`web test dependencies: cannot run npm: ${run.error.message}`);
  process.exit(1);
}
process.exit(run.status === null ? 1 : run.status);
