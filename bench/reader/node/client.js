// The comparison client of the reader benchmark: connects with the `ws` package, sends the
// subscribe request, and for every message does what the native reader does (parse the
// JSON envelope, format each record as a log line, append it to an in-memory log) until the
// server closes. Prints one JSON line of figures on standard output.
//
//   node client.js PORT CA_FILE

'use strict';

const fs = require('fs');
const WebSocket = require('ws');

const [port, caFile] = process.argv.slice(2);

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// The time in its own offset, seconds truncated, "Z" for offset zero.
function formatTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{1,2}):(\d{2}):(\d{2})(?:[.,]\d+)?(Z|([+-])(\d{2}):(\d{2}))$/.exec(text);
  if (!m) return null;
  const zero = m[1] === '0001' && m[2] === '01' && m[3] === '01' && m[7] === 'Z' &&
               Number(m[4]) === 0 && m[5] === '00' && m[6] === '00';
  if (zero) return null;
  let zone = 'Z';
  if (m[7] !== 'Z') {
    const minutes = Number(m[9]) * 60 + Number(m[10]);
    zone = minutes === 0 ? 'Z' : m[8] + pad(Math.floor(minutes / 60), 2) + ':' + pad(minutes % 60, 2);
  }
  return `${m[1]}-${m[2]}-${m[3]}T${pad(m[4], 2)}:${m[5]}:${m[6]}${zone}`;
}

function formatChatMessage(r) {
  r = r || {};
  const t = typeof r.time === 'string' ? formatTime(r.time) : null;
  if (t !== null) return `[${t}] ${r.body || ''}`;
  return `[no-time] ${r.id || ''}: ${r.body || ''}`;
}

// VmHWM starts anew at exec, where getrusage's maximum would carry over the parent's.
function peakRssBytes() {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return m ? Number(m[1]) * 1024 : -1;
}

let log = '';
let records = 0;
let bytes = 0;
const append = (piece) => {
  log += piece;
  records++;
};

const ws = new WebSocket(`wss://localhost:${port}/chat/ws`, {
  ca: fs.readFileSync(caFile),
  maxPayload: 0,
});
let start;
const cpuStart = process.cpuUsage();

ws.on('open', () => {
  start = process.hrtime.bigint();
  ws.send('{"type":"subscribe","count":100}');
});

ws.on('message', (data, isBinary) => {
  bytes += data.length;
  if (isBinary) {
    append(`[non-text message type=2 len=${data.length}]\n`);
    return;
  }
  const text = data.toString();
  let jm;
  try {
    jm = JSON.parse(text);
  } catch (e) {
    append(text + '\n');
    return;
  }
  if (jm === null || typeof jm !== 'object') return;
  if (jm.type === 'message') {
    if (jm.message) append(formatChatMessage(jm.message) + '\n');
  } else if (jm.type === 'messages') {
    for (const r of jm.messages || []) append(formatChatMessage(r) + '\n');
  } else if (jm.type === 'error') {
    append(`[error] ${jm.error || ''}\n`);
  }
});

ws.on('close', (code) => {
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuStart);
  log += `read error: websocket: close ${code}\n`;
  process.stdout.write(JSON.stringify({
    seconds,
    cpuSeconds: (cpu.user + cpu.system) / 1e6,
    peakRssBytes: peakRssBytes(),
    records,
    payloadBytes: bytes,
    logBytes: log.length,
  }) + '\n');
  process.exit(0);
});

ws.on('error', (e) => {
  process.stderr.write(`node client: ${e.message}\n`);
  process.exit(1);
});
