// A zip archive of stored (uncompressed) files, for small package fixtures.

const table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function storedZip(files: Record<string, string>): Uint8Array {
  const encoder = new TextEncoder();
  const local: number[] = [];
  const central: number[] = [];
  const u16 = (out: number[], n: number) => out.push(n & 0xff, (n >>> 8) & 0xff);
  const u32 = (out: number[], n: number) => out.push(n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff);
  let count = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = encoder.encode(text);
    const path = encoder.encode(name);
    const crc = crc32(data);
    const offset = local.length;
    u32(local, 0x04034b50);
    [20, 0, 0, 0, 0].forEach((n) => u16(local, n));
    u32(local, crc);
    u32(local, data.length);
    u32(local, data.length);
    u16(local, path.length);
    u16(local, 0);
    local.push(...path, ...data);
    u32(central, 0x02014b50);
    [20, 20, 0, 0, 0, 0].forEach((n) => u16(central, n));
    u32(central, crc);
    u32(central, data.length);
    u32(central, data.length);
    [path.length, 0, 0, 0, 0].forEach((n) => u16(central, n));
    u32(central, 0);
    u32(central, offset);
    central.push(...path);
    count++;
  }
  const end: number[] = [];
  u32(end, 0x06054b50);
  [0, 0, count, count].forEach((n) => u16(end, n));
  u32(end, central.length);
  u32(end, local.length);
  u16(end, 0);
  return Uint8Array.from([...local, ...central, ...end]);
}
