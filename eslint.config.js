// The linter's configuration for the JavaScript of the tree (scripts/lint
// runs it with the formatter check): ESLint's recommended rules and a few
// more that catch real faults; the layout is Prettier's (.prettierrc.json).
//
// The page-script pieces, the shell's page-side scripts and the frontend
// folder's scripts are classic scripts in the browser. A piece's top-level declarations are globals of the
// page that the later pieces call: the piece that defines them names them in
// an `exported` comment, the pieces that call them in a `global` comment.
// A piece kept as source modules (page-script/NAME/modules.txt) is linted as
// the one script the browser runs, so each module sees the others' names;
// each module reports its own lines.

import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import globals from 'globals';
import { pieceModules } from './tools/page_pieces.mjs';

const faults = {
  ...js.configs.recommended.rules,
  // A caught error is named even where the handler does not use it.
  'no-unused-vars': ['error', { caughtErrors: 'none' }],
  eqeqeq: 'error',
  'array-callback-return': 'error',
  'no-self-compare': 'error',
  'no-template-curly-in-string': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
};

const lineCount = (text) => text.split('\n').length - 1;

// Lints the modules of a piece as the joined piece. The messages of one
// module are those on its lines of the join, moved to the module's own lines.
function joinedPiece(name) {
  const ranges = new Map();
  return {
    meta: { name: `joined-piece-${name}` },
    supportsAutofix: false,
    preprocess(text, filename) {
      let line = 0;
      let start = 0;
      const parts = pieceModules(name).map((file) => {
        const own = path.resolve(file) === path.resolve(filename);
        const part = own ? text : fs.readFileSync(file, 'utf8');
        if (own) start = line;
        line += lineCount(part);
        return part;
      });
      ranges.set(filename, { start, end: start + lineCount(text) + (text.endsWith('\n') ? 0 : 1) });
      return [{ text: parts.join(''), filename: `${name}.js` }];
    },
    postprocess([messages], filename) {
      const { start, end } = ranges.get(filename);
      ranges.delete(filename);
      return messages
        .filter((m) => m.fatal || (m.line > start && m.line <= end))
        .map((m) => ({
          ...m,
          line: Math.max(1, m.line - start),
          ...(m.endLine === undefined ? {} : { endLine: Math.max(1, m.endLine - start) }),
          fix: undefined,
        }));
    },
  };
}

export default [
  { ignores: ['build/', 'build-*/', '**/node_modules/'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    files: ['page-script/**/*.js', 'src/shell/api/*.js', 'resources/dist/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: globals.browser },
    rules: faults,
  },
  {
    files: ['page-script/page_events/*.js'],
    processor: joinedPiece('page_events'),
  },
  {
    files: ['tests/page/*.mjs', 'bench/*.mjs', 'tools/*.mjs', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.node },
    rules: faults,
  },
  {
    // The tests and the benchmark hand functions to the page to run there.
    files: ['tests/page/*.mjs', 'bench/*.mjs'],
    languageOptions: { globals: globals.browser },
  },
];
