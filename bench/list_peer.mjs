// The list_downloads work done by Node, for mcp_bench: the answer text is read first, then each
// repetition is timed from that string to the written result (Node's start is not counted).
// Usage: node list_peer.mjs <answer file> <arguments as JSON> <repetitions>
// Prints the times in milliseconds as one JSON line, then the result text.
import { readFileSync } from "node:fs";

const [file, argsText, repsText] = process.argv.slice(2);
const text = readFileSync(file, "utf8");
const args = JSON.parse(argsText);
const reps = Number(repsText);
const names = ["Queued", "Downloading", "Stopped", "Complete", "Error"];
const asciiLower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

function list(answerText) {
  const answer = JSON.parse(answerText);
  let status = null;
  const given = (args.status ?? "").trim();
  if (given !== "") {
    status = names.find((n) => n.length === given.length && asciiLower(n) === asciiLower(given));
    if (status === undefined) throw new Error("unknown status");
  }
  const search = (args.search ?? "").trim().toLowerCase();
  const kept = answer.downloads.filter(
    (d) =>
      (status === null || d.status === status) &&
      (search === "" ||
        d.file.toLowerCase().includes(search) ||
        d.url.toLowerCase().includes(search)),
  );
  const matching = kept.length;
  kept.sort((a, b) => b.id - a.id); // stable
  const cut = kept.slice(0, args.limit ?? 100);
  const downloads = cut.map((d) => {
    const o = { added: d.added ?? null, category: d.category ?? "", downloaded: d.downloaded };
    if (d.error !== undefined && d.error !== null) o.error = d.error;
    Object.assign(o, {
      file: d.file,
      id: d.id,
      path: d.path,
      size: d.size ?? null,
      speed: d.speed,
      status: d.status,
      url: d.url,
    });
    return o;
  });
  return JSON.stringify({ downloads, matching, speed: answer.speed });
}

const times = [];
let result = "";
for (let i = 0; i < reps; ++i) {
  const start = process.hrtime.bigint();
  result = list(text);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
process.stdout.write(JSON.stringify(times) + "\n" + result);
