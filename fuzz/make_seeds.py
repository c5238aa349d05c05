#!/usr/bin/env python3
"""Writes the seed corpus of the two fuzz targets into corpus/. The seeds are
kept in the repository; run this again only to change them."""
import base64
import gzip
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def rule(rid, pos, pattern, action="exclude", target="files", **bounds):
    r = {"id": rid, "position": pos, "action": action, "target": target, "pattern": pattern, "enabled": True,
         "minSizeBytes": None, "maxSizeBytes": None, "modifiedAfterMs": None, "modifiedBeforeMs": None}
    r.update(bounds)
    return r


def pairing(pid, account, rules, **changes):
    p = {"id": pid, "name": "Docs", "localPath": "/home/me/Docs", "accountId": account, "remotePrefix": "docs",
         "direction": "push", "scheduleKind": "manual", "intervalMinutes": None, "paused": False, "concurrency": 4,
         "filters": rules}
    p.update(changes)
    return p


def document(accounts, pairings, version=2, settings=None):
    return {"format": "tarnwicker-setup", "version": version, "exportedAt": "2024-05-01T10:00:00.123456Z",
            "settings": settings if settings is not None else {}, "accounts": accounts, "pairings": pairings}


FULL = document(
    [
        {"id": "a-s3", "label": "Bucket", "kind": "s3",
         "settings": {"endpoint": "s3.example.com", "port": "", "useSsl": "true", "region": "us-east-1",
                      "bucket": "b"}},
        {"id": "a-dav", "label": "Nextcloud", "kind": "webdav",
         "settings": {"baseUrl": "https://me:secret@c.example/dav", "username": "\u00fc"}},
        {"id": "a-sftp", "label": "NAS", "kind": "sftp",
         "settings": {"host": "nas", "port": "2222", "username": "me", "basePath": "/srv"}},
        {"id": "a-gh", "label": "Repo", "kind": "github", "settings": {"owner": "o", "repo": "r", "branch": "main"}},
    ],
    [
        pairing("p1", "a-s3", [rule("p1:recommended:0", 0, ".git", target="folders"), rule("r2", 1, "**/*.log")]),
        pairing("p2", "a-sftp",
                [rule("r3", 0, "{a,{b,c}}/[!x-z]?*", action="include", target="both", minSizeBytes=0,
                      maxSizeBytes=10, modifiedAfterMs=1, modifiedBeforeMs=2)],
                direction="twoWay", scheduleKind="interval", intervalMinutes=15, paused=True, concurrency=8),
        pairing("p3", "a-dav", [], direction="pull", scheduleKind="onChange", concurrency=1),
    ],
    settings={"notificationsEnabled": False, "themeMode": "dark"},
)

VERSION1 = document(
    [{"id": "a", "label": "Old", "endpoint": "minio", "port": 9000, "useSsl": False, "region": "", "bucket": "b"},
     {"id": "b", "label": "Old2", "endpoint": "e", "port": None, "useSsl": True, "region": "r", "bucket": "c"}],
    [pairing("p", "a", [rule("r", 0, "*.tmp")])], version=1)


def compact(doc):
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def code(text, expiry=9999999999999):
    payload = base64.urlsafe_b64encode(gzip.compress(text.encode("utf-8"), compresslevel=6, mtime=0))
    return "TARNWICKER1:%d:%s" % (expiry, payload.decode("ascii"))


def write(folder, name, text):
    os.makedirs(os.path.join(HERE, "corpus", folder), exist_ok=True)
    with open(os.path.join(HERE, "corpus", folder, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


minimal = compact(document([], []))
full = compact(FULL)
documents = {
    "minimal.json": minimal,
    "full.json": full,
    "full_file.json": json.dumps(FULL, ensure_ascii=False, indent=2),
    "version1.json": compact(VERSION1),
    "bad_glob.json": full.replace("**/*.log", "[abc"),
    "deep_braces.json": full.replace("**/*.log", "{a," * 33 + "b" + "}" * 33),
    "huge_number.json": minimal.replace('"version":2', '"version":1e400,"extra":[-1e400]'),
    "deep_nesting.json": minimal[:-1] + ',"extra":' + "[" * 40 + "]" * 40 + "}",
    "unknown_keys.json": full.replace('"format"', '"colour":{"x":[1,2.5,null,true]},"format"'),
    "local_time.json": minimal.replace("2024-05-01T10:00:00.123456Z", "+002024-05-01 12:30:00,5+02:30"),
}
for name, text in documents.items():
    write("setup_document", name, text)

codes = {
    "minimal.txt": code(minimal),
    "full.txt": code(full),
    "version1.txt": code(compact(VERSION1)),
    "expired.txt": code(minimal, expiry=1),
    "not_gzip.txt": "TARNWICKER1:9999999999999:" + base64.urlsafe_b64encode(b"plain text").decode("ascii"),
    "bad_version.txt": code(minimal.replace('"version":2', '"version":3')),
    "not_a_code.txt": "tarnwicker1:1:x",
}
for name, text in codes.items():
    write("setup_code", name, text)
