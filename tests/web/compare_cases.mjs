// The cases the Node comparisons of wavebox.wasm with the native program
// share: the random levels, and the dialogues of every entry that ends the
// input's use.

// A small generator with a seed, so that a failing level can be run again.
export function* randomLevels(seed, count) {
  let state = BigInt(seed);
  for (let i = 0; i < count; i++) {
    state = (state * 6364136223846793005n + 1442695040888963407n) & ((1n << 64n) - 1n);
    yield Number(BigInt.asIntN(32, state >> 32n));
  }
}

// Every entry that ends the input's use, with the pause entry where the
// level is taken.
export const dialogues = [
  ['a level and a pause entry', '3\n1\n'],
  ['a comma at the pause', '3\n,\n'],
  ['a slash at the pause', '3\n/\n'],
  ['a blank line before the level', '\n2\n1\n'],
  ['two items on the level line', '4 5\n1\n'],
  ['a level too large', '2147483648\n'],
  ['a level too small', '-2147483649\n'],
  ['letters for the level', 'x\n'],
  ['a real number for the level', '1.5\n'],
  ['no input at all', ''],
  ['the input ends at the pause', '1\n'],
  ['letters at the pause', '1\nabc\n'],
  ['a real too large at the pause', '1\n1e999\n'],
  ['a real that rounds to infinity at the pause', '1\n1.8e308\n'],
  ['a real that rounds to zero at the pause', '1\n1e-400\n'],
  ['a subnormal real at the pause', '1\n4.9e-324\n'],
];

// The seed of a run's random levels: WAVEBOX_SEED, or one of the moment.
export const seed = Number(process.env.WAVEBOX_SEED ?? Date.now() % 1000000);
