// State documents shaped as the program writes them, for the stand-in to answer /api/state with.
// Defaults give a quiet library: engine ready, nothing listed.

let serial = 0;

// A pair id as the program makes them: 32 lower-case hex digits.
export function pairId(seed) {
  const hex = Buffer.from(String(seed ?? ++serial)).toString('hex');
  return (hex + '0'.repeat(32)).slice(0, 32);
}

// One book view: the stored record's keys in their order, omit-when-empty keys left out unless
// given, then "status" when the board has a record for the book.
export function book(fields = {}) {
  const id = fields.pairId ?? pairId();
  const view = {
    pairId: id,
    title: fields.title ?? 'Untitled',
    ...(fields.author ? { author: fields.author } : {}),
    bookName: 'book.epub', bookBytes: 482113, bookSha: 'a'.repeat(64),
    audioName: 'audio.m4b', audioBytes: 93811220, audioSha: 'b'.repeat(64),
    durationSec: fields.durationSec ?? 18234.5,
    syncedAt: fields.wordsSha ? '2025-03-14T09:26:53.58979+01:00' : '0001-01-01T00:00:00Z',
    ...(fields.wordsSha ? { wordsBytes: 1833021, wordsSha: fields.wordsSha } : {}),
    ...(fields.error ? { error: fields.error } : {}),
    ...(fields.status ? { status: job(fields.status) } : {}),
    ...(fields.delivered ? { delivered: fields.delivered } : {}),
    ...(fields.place ? { place: fields.place } : {}),
  };
  return view;
}

export const synced = (fields = {}) => book({ wordsSha: 'c'.repeat(64), ...fields });

// A job board record: "progress" always, "message" and "title" only when set.
export function job({ state, progress = 0, message, title, batch }) {
  return { state, progress, ...(message ? { message } : {}), ...(title ? { title } : {}), ...(batch ? { batch } : {}) };
}

export function stateDoc({ ready = true, engineJob = null, books = [], phones = [], preparing = [], outcomes = {},
  platform = 'windows' } = {}) {
  return {
    address: '192.168.1.20:8765',
    books,
    computer: 'DESKTOP-TEST',
    engine: { job: engineJob ? job(engineJob) : null, ready },
    outcomes,
    // A phone is a name, at an address of the test's choosing when given as { name, address }.
    phones: phones.map((p, i) => (typeof p === 'string' ? { name: p, address: `192.168.1.${30 + i}` } : p)),
    platform,
    preparing: preparing.map(job),
  };
}

// JSON as the program writes it: compact, with <, > and & escaped, and a final line feed.
export function programJson(value) {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029') + '\n';
}
