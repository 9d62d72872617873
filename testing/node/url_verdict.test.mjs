// Node's own URL class judges the server's URL verdict over a corpus of tricky addresses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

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
];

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
  const input = corpus.map((a) => JSON.stringify(a)).join('\n') + '\n';
  const out = execFileSync(process.env.OT_URL_PROBE_EXE, { input }).toString().trim().split('\n');
  assert.equal(out.length, corpus.length);
  const differ = corpus.filter((a, i) => (out[i] === '1') !== nodeTakes(a))
    .map((a) => `${JSON.stringify(a)}: node ${nodeTakes(a)}`);
  assert.deepEqual(differ, []);
});
