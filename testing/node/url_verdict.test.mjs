// Node's own URL class judges the server's URL verdict over a corpus of tricky addresses, and
// over one code point of each range of the IDNA mapping table (read from Debian's unicode-idna).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';

const corpus = [
  // schemes
  'http://host/a.zip', 'HTTP://Host/X', 'HtTpS://h', 'ftp://h/f', 'FTPS://h/f', 'ws://h/',
  'file:///C:/x', 'mailto:x', 'magnet', 'magnet?', 'h ttp://x', '1http://x', 'ht-tp://x',
  'http:', 'http:/', 'http://', 'http:///', 'http:host', 'http:/host/p', 'http:\\\\host\\p',
  'https:////host', 'http://\\host',
  // authority
  'http://user:pw@host:8080/p?q#f', 'http://@host', 'http://user@', 'http://user@/',
  'http://a@b@c/', 'http://:80/', 'http://host:/', 'http://host:65535/', 'http://host:65536/',
  'http://host:8a/', 'http://host:-1/', 'http://h:0080/', 'http://host?q', 'http://host#f',
  // forbidden code points and percent escapes
  'http://ho st/', 'http://ho%20st/', 'http://ex%41mple.com/', 'http://%zz/', 'http://a%/',
  'http://a<b/', 'http://a>b/', 'http://a^b/', 'http://a|b/', 'http://a%7Cb/', 'http://a\u007fb/',
  'http://a\u0001b/', 'http://a_b.c/', 'http://a*b/', 'http://a$b/', 'http://a..b/',
  'http://.', 'http://./', 'http://../', 'http://a\tb/', 'http://a\nb/', ' http://h/ ',
  '\u0000http://h/', 'http://h/\u0000',
  // IPv4
  'http://1.2.3.4/', 'http://256.1.1.1/', 'http://0x7f.1/', 'http://0x7f.0x0.0x0.0x1/',
  'http://1.2.3.4.5/', 'http://1.2.3.09/', 'http://1.2.3.08/', 'http://4294967295/',
  'http://4294967296/', 'http://a.1/', 'http://1.2.3/', 'http://1.256.3/', 'http://1.2.65536/',
  'http://1.2.3.4./', 'http://0x/', 'http://0xg/', 'http://09/', 'http://1.2.3.4../',
  'http://a.0x1/', 'http://1..2/',
  // IPv6
  'http://[::1]/', 'http://[::1/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/',
  'http://[::ffff:1.2.3.4]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[g::]/',
  'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/', 'http://[::]/', 'http://[::1]:80/',
  'http://[::1]x/', 'http://[0:0:0:0:0:0:1.2.3.4]/', 'http://[::01.2.3.4]/', 'http://[]/',
  'http://[12345::]/',
  // non-ASCII domains
  'http://bücher.de/', 'http://xn--bcher-kva.de/', 'http://BÜCHER.de/', 'http://例え.jp/',
  'http://xn--a.de/', 'http://xn--/', 'http://a\u200bb.com/', 'http://a\u3002com/',
  'http://\uff21.com/', 'http://a\uff0fb/', 'http://\u0301a.com/', 'http://\ue000.com/',
  'http://a\u00a0b/', 'http://a\u2028b/', 'http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/',
  'http://\u05d0\u05d1.\u05d2/', 'http://a\u00adb/', 'http://straße.de/', 'http://ΣΑΣ.gr/',
  'http://\ufffd/', 'http://a\u0000b/', 'http://xn--bcher-kva.xn--bcher-kva/',
  'http://XN--BCHER-KVA.de/', 'http://%C3%BC.de/', 'http://%FF.de/', 'http://\uff10x7f.1/',
  // ftps with and without authority
  'ftps://host/file', 'ftps:file', 'ftps:/file', 'ftps:///file', 'ftps://', 'ftps://user@/x',
  'ftps://h:99999/', 'ftps://h:21/', 'ftps://:21/', 'ftps://h^x/', 'ftps://h%zz/',
  'ftps://[::1]/', 'ftps://[::1/', 'ftps://bücher/', 'ftps://h\\x/', 'ftps://a b/',
  'ftps://1.2.3.999/', 'ftps://h?x', 'ftps://@h/',
  // mapping, normalisation, Punycode, bidi and joiner rules
  'http://a\u0378b/', 'http://\u3098/', 'http://\u04c0/', 'http://\u061c/', 'http://\u115f/',
  'http://a\u180eb/', 'http://a\u00a8b/', 'http://a\u2100b/', 'http://\ufe6b/',
  'http://a.b.c.xn--pokxncvks/', 'http://xn--u-ccb/', 'http://xn--a-ecp.ru/',
  'http://a\u05c1b/', 'http://a\u0610/', 'http://a\ufdcf/', 'http://a\u05bfb/', 'http://<\u0338/',
  'http://\u0627\u0031\u0661/', 'http://\u0627\u0661/', 'http://\u0628\u200c\u0628/',
  'http://xn--mgba3gch31f060k/', 'http://a\u200cb/', 'http://\u0915\u094d\u200d/',
  'http://xn--xn--a--gua.pt/', 'http://xn--.com/', 'http://a.xn--/', 'http://xn--a-\u00e4.pt/',
  'http://\u05d0./', 'http://\u05d0.\u05d1/', 'http://a\u0308.com/', 'http://\u00df.de/',
  'http://\u03c2.gr/', 'http://\uff10x7f.1/', 'http://\uff12\uff15\uff16.1.1.1/',
];

// The first code point of each range of the mapping table, inside a label and alone.
const table = '/usr/share/unicode/idna/IdnaMappingTable.txt';
for (const line of existsSync(table) ? readFileSync(table, 'utf8').split('\n') : []) {
  const m = /^([0-9A-F]+)(\.\.[0-9A-F]+)?\s*;/.exec(line);
  if (!m) continue;
  const cp = parseInt(m[1], 16);
  if (cp >= 0xd800 && cp <= 0xdfff) continue; // no UTF-8 address holds a surrogate
  const c = String.fromCodePoint(cp);
  corpus.push(`http://a${c}b/`, `http://${c}/`);
}

// Where Node's own IDNA data or rules differ from UTS #46 with Unicode 15.0 data: each input
// with the reason.
const knownDifferences = new Map([
  // Node's bidi classes miss right-to-left characters of Unicode 14.0: it takes them in a
  // left-to-right label.
  ['http://a\u{61d}b/', 'bidi class'], ['http://a\u{870}b/', 'bidi class'],
  ['http://a\u{888}b/', 'bidi class'], ['http://a\u{889}b/', 'bidi class'],
  ['http://a\u{8b5}b/', 'bidi class'], ['http://a\u{8c8}b/', 'bidi class'],
  ['http://a\u{fbc2}b/', 'bidi class'], ['http://a\u{10f70}b/', 'bidi class'],
  ['http://a\u{10f86}b/', 'bidi class'],
  // Node lets a label start with an Arabic digit (bidi class AN).
  ['http://\u{660}/', 'leading AN'], ['http://\u{10d30}/', 'leading AN'],
  ['http://\u{10e60}/', 'leading AN'],
  // Node's combining marks miss those of Unicode 14.0 and 15.0: it lets a label start with them.
  ['http://\u{898}/', 'mark'], ['http://\u{c3c}/', 'mark'], ['http://\u{cf3}/', 'mark'],
  ['http://\u{ece}/', 'mark'], ['http://\u{1715}/', 'mark'], ['http://\u{1ac1}/', 'mark'],
  ['http://\u{1dfa}/', 'mark'], ['http://\u{10efd}/', 'mark'], ['http://\u{11070}/', 'mark'],
  ['http://\u{110c2}/', 'mark'], ['http://\u{11f00}/', 'mark'], ['http://\u{11f3e}/', 'mark'],
  ['http://\u{13440}/', 'mark'], ['http://\u{1cf00}/', 'mark'], ['http://\u{1cf30}/', 'mark'],
  ['http://\u{1e08f}/', 'mark'],
]);

function nodeTakes(address) {
  try {
    const u = new URL(address);
    const scheme = u.protocol.slice(0, -1);
    return ['http', 'https', 'ftp', 'ftps'].includes(scheme) && u.hostname !== '';
  } catch {
    return false;
  }
}

test('the server and Node take and refuse the same addresses', () => {
  assert.ok(existsSync(table), `${table} is missing (Debian's unicode-idna)`);
  const input = corpus.map((a) => JSON.stringify(a)).join('\n') + '\n';
  const out = execFileSync(process.env.OT_URL_PROBE_EXE, { input }).toString().trim().split('\n');
  assert.equal(out.length, corpus.length);
  const differ = corpus.filter((a, i) => (out[i] === '1') !== nodeTakes(a) &&
    !knownDifferences.has(a)).map((a) => `${JSON.stringify(a)}: node ${nodeTakes(a)}`);
  assert.deepEqual(differ, []);
  // Each known difference is still one.
  const stale = [...knownDifferences.keys()].filter((a) => {
    const i = corpus.indexOf(a);
    return i < 0 || (out[i] === '1') === nodeTakes(a);
  });
  assert.deepEqual(stale, []);
});
