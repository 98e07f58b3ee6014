// The page-script pieces' text as the build embeds it, for the page tests,
// the benchmark and the linter. A piece is page-script/NAME.js, or, for a
// piece kept as source modules, the files that page-script/NAME/modules.txt
// lists, joined in that order byte for byte (CMakeLists.txt reads the same
// list).

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const PIECES_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../page-script');

// The module files of a piece, in join order, or null for a piece of one file.
export function pieceModules(name) {
  const dir = path.join(PIECES_DIR, name);
  const list = path.join(dir, 'modules.txt');
  const single = path.join(PIECES_DIR, `${name}.js`);
  if (!fs.existsSync(list)) return null;
  if (fs.existsSync(single)) throw new Error(`piece ${name} is both ${single} and ${list}`);
  return fs
    .readFileSync(list, 'utf8')
    .split('\n')
    .filter((line) => !line.startsWith('#'))
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((file) => path.join(dir, file));
}

// The piece's text; readFile(file) gives a module's text (the linter passes
// an editor's unsaved text this way).
export function pieceSource(name, readFile = (file) => fs.readFileSync(file, 'utf8')) {
  const modules = pieceModules(name);
  if (!modules) return readFile(path.join(PIECES_DIR, `${name}.js`));
  return modules.map(readFile).join('');
}
