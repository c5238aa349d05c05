'use strict';
// Test-only S3 endpoint: s3rver on a private loopback port behind a proxy
// that checks every request's AWS Signature Version 4 with aws4 (s3rver does
// not), answers 403 to a wrong one, and can be told to fail requests.
//
// It also fills in what s3rver 3.7 lacks against real S3: AbortMultipartUpload,
// ListMultipartUploads, the "<md5 of the part md5s>-<parts>" ETag of a
// multipart object, and a version 1 listing in key order (s3rver walks its folders in their own order
// and pages by comparing with the marker, so a key like "a-b" that follows
// "a/z" in its walk but sorts before it is never listed).
//
// Environment: TW_S3_DIR (data folder, required), TW_S3_ACCESS_KEY,
// TW_S3_SECRET_KEY, TW_S3_REGION, TW_S3_BUCKETS (comma-separated buckets to
// create), TW_S3_PROXY_PORT (the port to listen on, for a restart; any free one
// when unset). Writes the proxy's port to $TW_S3_DIR/port once it listens, and
// s3rver's own port to $TW_S3_DIR/direct-port (for benchmarks that must not
// measure the proxy; s3rver itself checks signatures against its built-in
// key pair "S3RVER" / "S3RVER").
//
// Control requests (unsigned, loopback only), under /__tw/:
//   POST /__tw/fail?status=503&count=1[&method=PUT][&match=TEXT]  the next
//        signed requests of that method whose target ("bucket/key?query",
//        decoded) contains TEXT are answered with that status and an S3
//        error body
//   GET  /__tw/stats[?match=TEXT]  request counts by operation, as JSON
//   GET  /__tw/uploads[?match=TEXT]  multipart uploads neither completed
//        nor aborted
//   POST /__tw/conditions?mode=honour|ignore|refuse[&match=TEXT]
//        [&header=If-Match|If-None-Match][&op=put|delete]  how If-Match and
//        If-None-Match on writes of targets containing TEXT are taken:
//        checked as S3 does (the default, or TW_S3_CONDITIONS), dropped as
//        s3rver itself does, or refused with 501 naming the header; with
//        header or op, only that header or only on object writes (PUT and
//        completion) or deletes
//   POST /__tw/deletes?missing=404[&match=TEXT]  a DELETE of a missing key
//        is answered 404 NoSuchKey, as some services do, instead of 204
//   POST /__tw/corrupt?op=GetObject|PutObject|UploadPart&how=flip|cut|etag
//        [&count=1][&match=TEXT]  the next such requests get a body with one
//        byte changed or only its first half (a GET with an honest
//        Content-Length of that half), or a GET another ETag; a PUT is
//        stored so after its Content-MD5 was checked, answered with success,
//        or with &when=before changed on the way, before that check
//   POST /__tw/age?hours=25&match=TEXT  unfinished multipart uploads of
//        targets containing TEXT began that many hours earlier
//   POST /__tw/reset   clears the counts, pending failures, corruptions and
//        condition modes
//
// Like S3, every write of an object (PUT, CompleteMultipartUpload, DELETE)
// takes effect whole and one at a time per key, and a read sees one version
// whole: s3rver writes an object in place, so a GET during a PUT of the same
// key would read a mix. The check of If-Match / If-None-Match and the write
// it guards happen under that one key's lock, so two conditional writes can
// never both pass. Content-MD5 is checked as S3 does (400 BadDigest).
// Tests run in parallel against one server, so each scopes its failures and
// counts to its own key prefix with match.

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { Transform } = require('stream');
const aws4 = require('aws4');
const S3rver = require('s3rver');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

// s3rver's store answers a PUT (and a completion) once the bytes are handed
// to the file's write stream, before they are in the file: on a busy
// machine a GET right after the answer read the object short or empty. As
// on S3, the answer now comes once the object is stored whole.
FilesystemStore.prototype.putObject = async function putObject(object) {
  const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
  await fs.promises.mkdir(path.dirname(objectPath), { recursive: true });
  const [size, md5] = await new Promise((resolve, reject) => {
    const writeStream = fs.createWriteStream(objectPath);
    const md5Context = crypto.createHash('md5');
    let totalLength = 0;
    writeStream.on('error', reject);
    writeStream.on('close', () => resolve([totalLength, md5Context.digest('hex')]));
    if (Buffer.isBuffer(object.content)) {
      md5Context.update(object.content);
      totalLength = object.content.length;
      writeStream.end(object.content);
      return;
    }
    object.content
      .pipe(new Transform({
        transform(chunk, encoding, callback) {
          md5Context.update(chunk, encoding);
          totalLength += chunk.length;
          callback(null, chunk);
        },
      }))
      .on('error', reject)
      .pipe(writeStream);
  });
  await this.putMetadata(object.bucket, object.key, object.metadata, md5);
  return { size, md5 };
};

const dir = process.env.TW_S3_DIR;
if (!dir) throw new Error('TW_S3_DIR is required');
const accessKey = process.env.TW_S3_ACCESS_KEY || 'tw-access';
const secretKey = process.env.TW_S3_SECRET_KEY || 'tw-secret';
const region = process.env.TW_S3_REGION || 'us-east-1';
const buckets = (process.env.TW_S3_BUCKETS || 'tw-test').split(',').filter(Boolean);
const dataDir = path.join(dir, 'data');
const maxSkewMs = 15 * 60 * 1000;

let log = [];
let failures = [];
let corruptions = [];
let conditionModes = [];  // { mode, match, header, op }, the last one matching wins
let missingDeletes = [];  // { match }: a DELETE of a missing key answers 404
const defaultConditions = process.env.TW_S3_CONDITIONS || 'honour';
const maxLog = 500000;
// "bucket/key" -> { md5, etag }: multipart objects and the ETag S3 would give.
const multipartEtags = new Map();

function count(op, target) {
  if (log.length >= maxLog) log.splice(0, log.length / 2);
  log.push([op, target]);
}

// Counted beside the requests, not as requests of their own.
const notRequests = new Set(['refused', 'injected', 'conditionRefused', 'conditionIgnored', 'preconditionFailed', 'badDigest', 'corrupted']);

function stats(match) {
  const out = { total: 0 };
  for (const [op, target] of log) {
    if (match && !target.includes(match)) continue;
    out[op] = (out[op] || 0) + 1;
    if (!notRequests.has(op)) out.total++;
  }
  return out;
}

function xmlEscape(text) {
  return String(text).replace(/[<>&'"]/g, c => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' })[c]);
}

function xmlUnescape(text) {
  return text
    .replace(/&#x([0-9a-fA-F]+);/g, (_, h) => String.fromCodePoint(parseInt(h, 16)))
    .replace(/&#([0-9]+);/g, (_, d) => String.fromCodePoint(parseInt(d, 10)))
    .replace(/&(lt|gt|quot|apos|amp);/g, (_, e) => ({ lt: '<', gt: '>', quot: '"', apos: "'", amp: '&' })[e]);
}

function sendError(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function parseUrl(req) {
  const url = new URL(req.url, 'http://proxy');
  const segments = url.pathname.split('/').slice(1).map(s => decodeURIComponent(s));
  const bucket = segments[0] || '';
  const key = segments.slice(1).join('/');
  const query = url.search ? decodeURIComponent(url.search.replace(/\+/g, ' ')) : '';
  return { url, bucket, key, target: `${bucket}/${key}${query}` };
}

function operation(req, url, key) {
  const q = url.searchParams;
  if (!key) {
    if (req.method === 'HEAD') return 'HeadBucket';
    if (req.method === 'GET') return q.has('uploads') ? 'ListMultipartUploads' : 'ListObjects';
    return req.method + 'Bucket';
  }
  if (req.method === 'PUT') return q.has('partNumber') ? 'UploadPart' : 'PutObject';
  if (req.method === 'POST') return q.has('uploads') ? 'CreateMultipartUpload' : 'CompleteMultipartUpload';
  if (req.method === 'DELETE') return q.has('uploadId') ? 'AbortMultipartUpload' : 'DeleteObject';
  if (req.method === 'HEAD') return 'HeadObject';
  return 'GetObject';
}

// Checks the Authorization header against the signature aws4 computes for
// the same request; answers with the S3 error text or null when it holds.
function checkSignature(req) {
  const auth = req.headers.authorization;
  if (!auth) return ['AccessDenied', 'Access Denied'];
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([a-z0-9;-]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return ['AuthorizationHeaderMalformed', 'The authorization header is malformed.'];
  const [, key, date, signedRegion, signedHeaders, signature] = m;
  if (key !== accessKey) return ['InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.'];
  if (signedRegion !== region) return ['AuthorizationHeaderMalformed', `The region '${signedRegion}' is wrong; expecting '${region}'`];
  const amzDate = req.headers['x-amz-date'];
  const names = signedHeaders.split(';');
  for (const required of ['host', 'x-amz-date', 'x-amz-content-sha256']) {
    if (!names.includes(required)) return ['AccessDenied', `Header ${required} must be signed`];
  }
  if (!amzDate || amzDate.slice(0, 8) !== date) return ['AccessDenied', 'x-amz-date does not match the credential scope'];
  const when = Date.parse(amzDate.replace(/^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/, '$1-$2-$3T$4:$5:$6Z'));
  if (!(Math.abs(Date.now() - when) <= maxSkewMs)) return ['RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.'];
  const headers = {};
  const include = {};
  for (const name of names) {
    const value = req.headers[name];
    if (value === undefined) return ['AccessDenied', `Signed header ${name} is missing`];
    headers[name] = Array.isArray(value) ? value.join(',') : value;
    include[name] = true;
  }
  const signed = aws4.sign(
    { method: req.method, host: req.headers.host, path: req.url, service: 's3', region, headers, extraHeadersToInclude: include },
    { accessKeyId: accessKey, secretAccessKey: secretKey },
  );
  const expected = /Signature=([0-9a-f]{64})/.exec(signed.headers.Authorization)[1];
  if (!crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(signature))) {
    return ['SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided. Check your key and signing method.'];
  }
  return null;
}

function takeFailure(req, target) {
  const i = failures.findIndex(f => (!f.method || f.method === req.method) && (!f.match || target.includes(f.match)));
  if (i < 0) return null;
  const f = failures[i];
  if (--f.count <= 0) failures.splice(i, 1);
  return f.status;
}

function control(req, res, url) {
  if (url.pathname === '/__tw/stats') {
    const body = JSON.stringify(stats(url.searchParams.get('match')));
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    return res.end(body);
  }
  if (url.pathname === '/__tw/reset') {
    log = [];
    failures = [];
    corruptions = [];
    conditionModes = [];
    missingDeletes = [];
  } else if (url.pathname === '/__tw/conditions') {
    const mode = url.searchParams.get('mode');
    if (!['honour', 'ignore', 'refuse'].includes(mode)) return sendError(res, 400, 'BadMode', String(mode));
    const header = url.searchParams.get('header');
    if (header && !['If-Match', 'If-None-Match'].includes(header)) return sendError(res, 400, 'BadHeader', header);
    const op = url.searchParams.get('op');
    if (op && !['put', 'delete'].includes(op)) return sendError(res, 400, 'BadOp', op);
    conditionModes.push({ mode, match: url.searchParams.get('match') || null, header, op });
  } else if (url.pathname === '/__tw/deletes') {
    if (url.searchParams.get('missing') !== '404') return sendError(res, 400, 'BadMissing', String(url.searchParams.get('missing')));
    missingDeletes.push({ match: url.searchParams.get('match') || null });
  } else if (url.pathname === '/__tw/corrupt') {
    const how = url.searchParams.get('how') || 'flip';
    if (!['flip', 'cut', 'etag'].includes(how)) return sendError(res, 400, 'BadCorruption', how);
    corruptions.push({
      op: url.searchParams.get('op') || 'GetObject',
      how,
      count: Number(url.searchParams.get('count') || 1),
      match: url.searchParams.get('match') || null,
      before: url.searchParams.get('when') === 'before',
    });
  } else if (url.pathname === '/__tw/age') {
    const match = url.searchParams.get('match');
    const hours = Number(url.searchParams.get('hours') || 25);
    for (const b of buckets) {
      for (const upload of pendingUploads(b)) {
        if (match && !`${b}/${upload.key}`.includes(match)) continue;
        const when = new Date(upload.initiated.getTime() - hours * 3600 * 1000);
        fs.utimesSync(upload.keyFile, when, when);
      }
    }
  } else if (url.pathname === '/__tw/fail') {
    failures.push({
      status: Number(url.searchParams.get('status') || 503),
      count: Number(url.searchParams.get('count') || 1),
      method: url.searchParams.get('method') || null,
      match: url.searchParams.get('match') || null,
    });
  } else if (url.pathname === '/__tw/uploads') {
    // Multipart uploads started and neither completed nor aborted.
    const match = url.searchParams.get('match');
    let pending = 0;
    for (const b of buckets) {
      for (const upload of pendingUploads(b)) {
        if (!match || `${b}/${upload.key}`.includes(match)) pending++;
      }
    }
    const body = JSON.stringify({ pending });
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    return res.end(body);
  } else {
    return sendError(res, 404, 'NoSuchControl', url.pathname);
  }
  res.writeHead(204);
  res.end();
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', c => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The body and its MD5.
function readBodyHashed(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const md5 = crypto.createHash('md5');
    req.on('data', c => {
      chunks.push(c);
      md5.update(c);
    });
    req.on('end', () => resolve([Buffer.concat(chunks), md5.digest()]));
    req.on('error', reject);
  });
}

// The ETag S3 gives a multipart object: MD5 of the parts' binary MD5s, "-", count.
function multipartEtag(completeBody) {
  const etags = [...completeBody.toString('utf8').matchAll(/<ETag>([\s\S]*?)<\/ETag>/g)].map(m =>
    xmlUnescape(m[1]).replace(/"/g, ''),
  );
  const md5 = crypto.createHash('md5');
  for (const e of etags) md5.update(Buffer.from(e, 'hex'));
  return `${md5.digest('hex')}-${etags.length}`;
}

function rewriteListing(body, bucket) {
  return body.replace(/<Contents>([\s\S]*?)<\/Contents>/g, (whole, inner) => {
    const key = /<Key>([\s\S]*?)<\/Key>/.exec(inner);
    const known = key && multipartEtags.get(`${bucket}/${xmlUnescape(key[1])}`);
    if (!known) return whole;
    return whole.replace(/<ETag>[\s\S]*?<\/ETag>/, m =>
      xmlUnescape(m).includes(known.md5) ? `<ETag>&quot;${known.etag}&quot;</ETag>` : m,
    );
  });
}

// A connection per request to s3rver: a kept one that s3rver closes as it
// idles out at the moment a request goes on it fails that request.
const agent = new http.Agent({ keepAlive: false, maxSockets: 64 });

// Per-key reader/writer locks, first come first served: a write waits for
// the reads and writes before it, reads go together.
const keyLocks = new Map();  // "bucket/key" -> { readers, writer, queue }

function lockKey(objectKey, exclusive) {
  let lock = keyLocks.get(objectKey);
  if (!lock) {
    lock = { readers: 0, writer: false, queue: [] };
    keyLocks.set(objectKey, lock);
  }
  return new Promise(resolve => {
    lock.queue.push({ exclusive, resolve });
    grantLocks(objectKey, lock);
  });
}

function grantLocks(objectKey, lock) {
  while (lock.queue.length) {
    const next = lock.queue[0];
    if (lock.writer || (next.exclusive && lock.readers > 0)) return;
    lock.queue.shift();
    if (next.exclusive) lock.writer = true;
    else lock.readers++;
    let released = false;
    next.resolve(() => {
      if (released) return;
      released = true;
      if (next.exclusive) lock.writer = false;
      else lock.readers--;
      grantLocks(objectKey, lock);
      if (!lock.writer && lock.readers === 0 && !lock.queue.length && keyLocks.get(objectKey) === lock) {
        keyLocks.delete(objectKey);
      }
    });
  }
}

function conditionMode(target, header, op) {
  let mode = defaultConditions;
  for (const c of conditionModes) {
    if ((!c.match || target.includes(c.match)) && (!c.header || c.header === header) && (!c.op || c.op === op)) mode = c.mode;
  }
  return mode;
}

function takeCorruption(op, target) {
  const i = corruptions.findIndex(c => c.op === op && (!c.match || target.includes(c.match)));
  if (i < 0) return null;
  const c = corruptions[i];
  if (--c.count <= 0) corruptions.splice(i, 1);
  return c;
}

function corruptBody(body, how) {
  if (how === 'cut') return body.subarray(0, Math.floor(body.length / 2));
  const out = Buffer.from(body);
  if (out.length) out[Math.floor(out.length / 2)] ^= 0x5a;
  return out;
}

function bareEtag(etag) {
  return String(etag).trim().replace(/^W\//, '').replace(/"/g, '');
}

// The ETag S3 would give the object now, or null when there is none.
function currentEtag(s3port, pathname, objectKey) {
  return new Promise((resolve, reject) => {
    const up = http.request({ host: '127.0.0.1', port: s3port, method: 'HEAD', path: pathname, agent }, answer => {
      answer.resume();
      if (answer.statusCode === 404) return resolve(null);
      if (answer.statusCode !== 200) return reject(new Error(`HEAD answered ${answer.statusCode}`));
      const etag = answer.headers.etag || '';
      const known = multipartEtags.get(objectKey);
      resolve(known && etag.includes(known.md5) ? known.etag : bareEtag(etag));
    });
    up.on('error', reject);
    up.end();
  });
}

// If-Match / If-None-Match of a write, as S3 takes them, checked under the
// key's lock; answers false once it has answered the request itself. The
// headers never reach s3rver.
async function conditionsHold(req, res, s3port, op, url, objectKey, target) {
  const headers = { 'If-Match': req.headers['if-match'], 'If-None-Match': req.headers['if-none-match'] };
  delete req.headers['if-match'];
  delete req.headers['if-none-match'];
  const modes = {};
  for (const name of Object.keys(headers)) {
    if (headers[name] === undefined) continue;
    modes[name] = conditionMode(target, name, op === 'DeleteObject' ? 'delete' : 'put');
    if (modes[name] === 'ignore') {
      count('conditionIgnored', target);
      headers[name] = undefined;
    }
  }
  const ifMatch = headers['If-Match'];
  const ifNoneMatch = headers['If-None-Match'];
  if (ifMatch === undefined && ifNoneMatch === undefined) return true;
  const refuse = name => {
    req.resume();
    count('conditionRefused', target);
    sendError(res, 501, 'NotImplemented', `A header you provided implies functionality that is not implemented: ${name}`);
    return false;
  };
  for (const name of Object.keys(modes)) if (modes[name] === 'refuse') return refuse(name);
  if (ifNoneMatch !== undefined && (op === 'DeleteObject' || ifNoneMatch.trim() !== '*')) return refuse('If-None-Match');
  const etag = await currentEtag(s3port, url.pathname, objectKey);
  const failed = (status, code, message) => {
    req.resume();
    count('preconditionFailed', target);
    sendError(res, status, code, message);
    return false;
  };
  if (ifNoneMatch !== undefined && etag !== null) {
    return failed(412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
  }
  if (ifMatch !== undefined) {
    if (etag === null) return failed(404, 'NoSuchKey', 'The specified key does not exist.');
    if (ifMatch.trim() !== '*' && !ifMatch.split(',').map(bareEtag).includes(etag)) {
      return failed(412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
    }
  }
  return true;
}

// A large body with a Content-MD5 waits in a file of its own while it is
// hashed, so the check holds no memory and no other request up.
const spoolLimit = 1 << 20;
let spooled = 0;

function spoolBody(req) {
  const spoolDir = path.join(dir, 'spool');
  fs.mkdirSync(spoolDir, { recursive: true });
  const file = path.join(spoolDir, String(++spooled));
  return new Promise((resolve, reject) => {
    const md5 = crypto.createHash('md5');
    const out = fs.createWriteStream(file);
    req.on('data', c => md5.update(c));
    req.on('error', reject);
    out.on('error', reject);
    out.on('finish', () => resolve([file, md5.digest()]));
    req.pipe(out);
  });
}

// Content-MD5 as S3 checks it, and a corruption asked for: answers what to
// store ({ body } in memory, { file } spooled, or {} to stream the request
// on), or null once it has answered the request itself.
async function bodyToStore(req, res, op, target, body) {
  const md5Header = req.headers['content-md5'];
  const corruption = takeCorruption(op, target);
  if (md5Header === undefined && !corruption) return { body };
  let md5 = null;
  let file = null;
  if (!body && !corruption && Number(req.headers['content-length'] || 0) > spoolLimit) {
    [file, md5] = await spoolBody(req);
    res.on('close', () => fs.rm(file, { force: true }, () => {}));
  } else if (!body) {
    [body, md5] = await readBodyHashed(req);
  }
  if (corruption && corruption.before) {
    count('corrupted', target);
    body = corruptBody(body, corruption.how);
    md5 = null;
  }
  if (md5Header !== undefined) {
    const want = Buffer.from(md5Header, 'base64');
    if (want.length !== 16 || want.toString('base64') !== md5Header.trim()) {
      sendError(res, 400, 'InvalidDigest', 'The Content-MD5 you specified was invalid.');
      return null;
    }
    if (!md5) md5 = crypto.createHash('md5').update(body).digest();
    if (!md5.equals(want)) {
      count('badDigest', target);
      sendError(res, 400, 'BadDigest', 'The Content-MD5 you specified did not match what we received.');
      return null;
    }
    delete req.headers['content-md5'];
  }
  if (corruption && !corruption.before) {
    count('corrupted', target);
    body = corruptBody(body, corruption.how);
  }
  return file ? { file } : { body };
}

function forward(req, res, s3port, op, bucket, key, body, corruption, bodyFile) {
  const headers = { ...req.headers };
  if (body) headers['content-length'] = String(body.length);
  // s3rver only looks at the access key of a V4 signature; send it on as
  // anonymous since the signature was checked here.
  delete headers.authorization;
  const upstream = http.request(
    { host: '127.0.0.1', port: s3port, method: req.method, path: req.url, headers, agent },
    up => {
      const objectKey = `${bucket}/${key}`;
      const rewrite = (op === 'CompleteMultipartUpload' || op === 'ListObjects') && up.statusCode === 200;
      if (!rewrite) {
        const h = { ...up.headers };
        const known = multipartEtags.get(objectKey);
        if ((op === 'GetObject' || op === 'HeadObject') && known && h.etag && h.etag.includes(known.md5)) {
          h.etag = `"${known.etag}"`;
        }
        if ((op === 'PutObject' || op === 'DeleteObject') && up.statusCode < 300) multipartEtags.delete(objectKey);
        if (corruption && up.statusCode === 200) return serveCorrupted(res, up, h, corruption);
        res.writeHead(up.statusCode, h);
        up.pipe(res);
        return;
      }
      readBody(up).then(data => {
        let text = data.toString('utf8');
        if (op === 'CompleteMultipartUpload') {
          const md5 = /<ETag>&quot;([0-9a-f]{32})&quot;<\/ETag>/.exec(text);
          if (md5) {
            const etag = multipartEtag(body);
            multipartEtags.set(objectKey, { md5: md5[1], etag });
            text = text.replace(md5[0], `<ETag>&quot;${etag}&quot;</ETag>`);
          }
        } else {
          text = rewriteListing(text, bucket);
        }
        const h = { ...up.headers, 'content-length': Buffer.byteLength(text) };
        delete h['transfer-encoding'];
        res.writeHead(up.statusCode, h);
        res.end(text);
      }, () => res.destroy());
    },
  );
  upstream.on('error', () => res.destroy());
  if (body) upstream.end(body);
  else if (bodyFile) fs.createReadStream(bodyFile).on('error', () => res.destroy()).pipe(upstream);
  else req.pipe(upstream);
}

// A GET answer changed as asked: another ETag, or a body cut to half (with
// an honest Content-Length) or with one byte changed.
function serveCorrupted(res, up, headers, how) {
  if (how === 'etag') {
    headers.etag = `"${crypto.createHash('md5').update(String(Math.random())).digest('hex')}"`;
    res.writeHead(up.statusCode, headers);
    up.pipe(res);
    return;
  }
  readBody(up).then(data => {
    const body = corruptBody(data, how);
    const h = { ...headers, 'content-length': String(body.length) };
    delete h['transfer-encoding'];
    res.writeHead(up.statusCode, h);
    res.end(body);
  }, () => res.destroy());
}

// The bucket's multipart uploads neither completed nor aborted, as s3rver
// keeps them: a folder per upload holding the key, written when it began.
function pendingUploads(bucket) {
  const uploads = path.join(dataDir, bucket, '._S3rver_uploads');
  let ids = [];
  try {
    ids = fs.readdirSync(uploads);
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
  }
  const out = [];
  for (const id of ids) {
    try {
      const keyFile = path.join(uploads, id, 'key');
      out.push({ key: fs.readFileSync(keyFile, 'utf8'), uploadId: id, initiated: fs.statSync(keyFile).mtime, keyFile });
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
  }
  return out;
}

// ListMultipartUploads (no delimiter): by key in UTF-8 byte order, then by
// when they began, paged after key-marker (and upload-id-marker) as S3 does.
function listUploads(res, bucket, q) {
  const prefix = q.get('prefix') || '';
  const keyMarker = q.get('key-marker') || '';
  const idMarker = q.get('upload-id-marker') || '';
  const maxUploads = Math.min(1000, q.has('max-uploads') ? Number(q.get('max-uploads')) : 1000);
  const all = pendingUploads(bucket)
    .filter(u => u.key.startsWith(prefix))
    .sort((a, b) => byteOrder(a.key, b.key) || a.initiated - b.initiated || byteOrder(a.uploadId, b.uploadId));
  let from = 0;
  if (keyMarker) {
    const at = idMarker ? all.findIndex(u => u.key === keyMarker && u.uploadId === idMarker) : -1;
    from = at >= 0 ? at + 1 : all.findIndex(u => byteOrder(u.key, keyMarker) > 0);
    if (from < 0) from = all.length;
  }
  const page = all.slice(from, from + maxUploads);
  const truncated = from + page.length < all.length;
  const last = page[page.length - 1];
  const next = truncated && last
    ? `<NextKeyMarker>${xmlEscape(last.key)}</NextKeyMarker><NextUploadIdMarker>${xmlEscape(last.uploadId)}</NextUploadIdMarker>`
    : '';
  const uploads = page
    .map(u => `<Upload><Key>${xmlEscape(u.key)}</Key><UploadId>${xmlEscape(u.uploadId)}</UploadId>` +
      `<StorageClass>STANDARD</StorageClass><Initiated>${u.initiated.toISOString()}</Initiated></Upload>`)
    .join('');
  const body = '<?xml version="1.0" encoding="UTF-8"?>\n<ListMultipartUploadsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
    `<Bucket>${xmlEscape(bucket)}</Bucket><KeyMarker>${xmlEscape(keyMarker)}</KeyMarker>` +
    `<UploadIdMarker>${xmlEscape(idMarker)}</UploadIdMarker>${next}<Prefix>${xmlEscape(prefix)}</Prefix>` +
    `<MaxUploads>${maxUploads}</MaxUploads><IsTruncated>${truncated}</IsTruncated>${uploads}</ListMultipartUploadsResult>`;
  res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function abortUpload(res, bucket, uploadId) {
  if (!/^[0-9a-f]+$/.test(uploadId)) return sendError(res, 404, 'NoSuchUpload', 'The specified upload does not exist.');
  const uploadDir = path.join(dataDir, bucket, '._S3rver_uploads', uploadId);
  if (!fs.existsSync(uploadDir)) return sendError(res, 404, 'NoSuchUpload', 'The specified upload does not exist.');
  fs.rmSync(uploadDir, { recursive: true, force: true });
  res.writeHead(204);
  res.end();
}

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

// s3rver's walk stats every entry of the bucket's top folder, whatever the
// prefix, while its deletes run on other threads: a test removing its own
// prefix at that moment fails the walk of another with ENOENT. The walk is
// made again until it meets a quiet moment; a real S3 has no such window.
async function listWhole(store, bucket, prefix) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await store.listObjects(bucket, { prefix, maxKeys: Infinity });
    } catch (e) {
      if (e.code !== 'ENOENT' || attempt >= 50) throw e;
      await new Promise(resolve => setTimeout(resolve, 10));
    }
  }
}

// One walk of a prefix, sorted, serves every page of a listing that goes on
// after the last key it handed out: walking the whole prefix again for each
// page of 1000 made a listing of n keys take n²/1000 steps. Any write to the
// bucket since the walk makes the next page walk afresh, so a page never
// misses a key written before it was asked for.
const bucketWrites = new Map();  // bucket -> writes begun or ended
const walks = new Map();          // "bucket\0prefix" -> { writes, objects, lastServed }
const maxWalks = 16;

function noteWrite(bucket) {
  bucketWrites.set(bucket, (bucketWrites.get(bucket) || 0) + 1);
}

function firstAfter(objects, marker) {
  let lo = 0;
  let hi = objects.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (byteOrder(objects[mid].key, marker) > 0) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

async function sortedWalk(store, bucket, prefix, marker) {
  const id = `${bucket}\0${prefix}`;
  const writes = bucketWrites.get(bucket) || 0;
  const known = walks.get(id);
  if (known && known.writes === writes && marker && known.lastServed === marker) return known;
  const all = await listWhole(store, bucket, prefix);
  const walk = { writes, objects: all.objects.sort((a, b) => byteOrder(a.key, b.key)), lastServed: null };
  // A write that ended while the walk ran leaves the walk for this page only.
  if ((bucketWrites.get(bucket) || 0) !== writes) walk.writes = -1;
  walks.delete(id);
  walks.set(id, walk);
  if (walks.size > maxWalks) walks.delete(walks.keys().next().value);
  return walk;
}

// ListObjects (version 1, no delimiter) over s3rver's store, keys in UTF-8
// byte order as S3 gives them. Like S3 it sends no NextMarker without a
// delimiter: the client goes on after the last key.
async function listObjects(res, store, bucket, q) {
  const prefix = q.get('prefix') || '';
  const marker = q.get('marker') || '';
  const maxKeys = Math.min(1000, q.has('max-keys') ? Number(q.get('max-keys')) : 1000);
  const walk = await sortedWalk(store, bucket, prefix, marker);
  const from = marker ? firstAfter(walk.objects, marker) : 0;
  const page = walk.objects.slice(from, from + maxKeys);
  const truncated = from + page.length < walk.objects.length;
  if (page.length) walk.lastServed = page[page.length - 1].key;
  const contents = page
    .map(o => {
      const known = multipartEtags.get(`${bucket}/${o.key}`);
      let etag = o.metadata.etag;
      if (known && etag.includes(known.md5)) etag = `"${known.etag}"`;
      return `<Contents><Key>${xmlEscape(o.key)}</Key><LastModified>${o.lastModifiedDate.toISOString()}</LastModified>` +
        `<ETag>${xmlEscape(etag)}</ETag><Size>${o.size}</Size><StorageClass>STANDARD</StorageClass></Contents>`;
    })
    .join('');
  const body = '<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
    `<Name>${xmlEscape(bucket)}</Name><Prefix>${xmlEscape(prefix)}</Prefix><Marker>${xmlEscape(marker)}</Marker>` +
    `<MaxKeys>${maxKeys}</MaxKeys><IsTruncated>${truncated}</IsTruncated>${contents}</ListBucketResult>`;
  res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

async function handle(req, res, s3port, store) {
  const { url, bucket, key, target } = parseUrl(req);
  if (url.pathname.startsWith('/__tw/')) return control(req, res, url);
  const op = operation(req, url, key);
  count(op, target);
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    // Counted when the write begins and when its answer is out, so that a
    // walk made in between is never reused.
    noteWrite(bucket);
    res.on('close', () => noteWrite(bucket));
  }
  const refused = checkSignature(req);
  if (refused) {
    count('refused', target);
    req.resume();
    return sendError(res, 403, refused[0], refused[1]);
  }
  const payloadHash = req.headers['x-amz-content-sha256'];
  let body = null;
  if (payloadHash !== 'UNSIGNED-PAYLOAD') {
    body = await readBody(req);
    if (crypto.createHash('sha256').update(body).digest('hex') !== payloadHash) {
      return sendError(res, 400, 'XAmzContentSHA256Mismatch', 'The provided x-amz-content-sha256 header does not match what was computed.');
    }
  }
  const failStatus = takeFailure(req, target);
  if (failStatus) {
    count('injected', target);
    req.resume();
    const code = failStatus === 503 ? 'SlowDown' : failStatus >= 500 ? 'InternalError' : 'InjectedFailure';
    return sendError(res, failStatus, code, `Injected failure ${failStatus}`);
  }
  if (op === 'AbortMultipartUpload') return abortUpload(res, bucket, url.searchParams.get('uploadId'));
  const objectKey = `${bucket}/${key}`;
  const writes = op === 'PutObject' || op === 'CompleteMultipartUpload' || op === 'DeleteObject';
  if (writes || op === 'GetObject' || op === 'HeadObject') {
    const release = await lockKey(objectKey, writes);
    res.on('close', release);
    if (res.destroyed || (req.socket && req.socket.destroyed)) return release();
    if (writes && !(await conditionsHold(req, res, s3port, op, url, objectKey, target))) return;
    if (op === 'DeleteObject' && missingDeletes.some(d => !d.match || target.includes(d.match)) &&
        (await currentEtag(s3port, url.pathname, objectKey)) === null) {
      return sendError(res, 404, 'NoSuchKey', 'The specified key does not exist.');
    }
  }
  let bodyFile = null;
  if (op === 'PutObject' || op === 'UploadPart') {
    const stored = await bodyToStore(req, res, op, target, body);
    if (!stored) return;
    body = stored.body || null;
    bodyFile = stored.file || null;
  }
  const taken = op === 'GetObject' ? takeCorruption(op, target) : null;
  const corruption = taken ? taken.how : null;
  const q = url.searchParams;
  if (op === 'ListMultipartUploads') {
    if (!fs.existsSync(path.join(dataDir, bucket))) return sendError(res, 404, 'NoSuchBucket', 'The specified bucket does not exist');
    return listUploads(res, bucket, q);
  }
  if (op === 'ListObjects' && !q.has('delimiter') && !q.has('list-type') && [...q.keys()].every(k => ['prefix', 'marker', 'max-keys'].includes(k)) &&
      fs.existsSync(path.join(dataDir, bucket))) {
    return listObjects(res, store, bucket, q);
  }
  if (writes) {
    // s3rver removes each folder a DELETE left empty, right after it: a
    // write of another key in that folder, which made the folder a moment
    // before, then fails to open its file (ENOENT, answered 500). A real S3
    // has no folders to lose. While s3rver takes them, writes of the bucket
    // go together and a DELETE goes alone (the bodies are in hand by now).
    const releaseTree = await lockKey(`\0tree/${bucket}`, op === 'DeleteObject');
    res.on('close', releaseTree);
    if (res.destroyed || (req.socket && req.socket.destroyed)) return releaseTree();
  }
  forward(req, res, s3port, op, bucket, key, body, corruption, bodyFile);
}

async function main() {
  fs.mkdirSync(dataDir, { recursive: true });
  const s3 = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory: dataDir,
    vhostBuckets: false,
    configureBuckets: buckets.map(name => ({ name })),
  });
  const { port: s3port } = await s3.run();
  const server = http.createServer((req, res) => {
    handle(req, res, s3port, s3.store).catch(err => {
      if (!res.headersSent) sendError(res, 500, 'InternalError', String(err));
      else res.destroy();
    });
  });
  server.keepAliveTimeout = 30000;
  server.listen(Number(process.env.TW_S3_PROXY_PORT || 0), '127.0.0.1', () => {
    const directFile = path.join(dir, 'direct-port');
    fs.writeFileSync(directFile + '.tmp', String(s3port));
    fs.renameSync(directFile + '.tmp', directFile);
    const portFile = path.join(dir, 'port');
    fs.writeFileSync(portFile + '.tmp', String(server.address().port));
    fs.renameSync(portFile + '.tmp', portFile);
  });
  const stop = () => server.close(() => s3.close().finally(() => process.exit(0)));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch(err => {
  console.error(err);
  process.exit(1);
});
