// Node's modules as the checked fixtures see them: no types are installed for node itself.
declare module 'node:test';
declare module 'node:assert/strict';
declare module 'node:child_process';
declare module 'node:fs';
declare module 'node:fs/promises';
declare module 'node:os';
declare module 'node:path';
declare module 'node:url';
declare module 'node:http';
declare const process: any;
