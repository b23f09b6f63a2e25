// Whether this engine can suspend WebAssembly on a promise (JavaScript
// Promise Integration): then one run of the program can wait in its read
// for the next entry, as the console program does. The page asks it to
// tell the worker; the worker, to know it can.
export const canSuspend = () => typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
