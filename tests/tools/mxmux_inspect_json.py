# mxmux inspect/check/profile and repair --json: each document against its
# schema for a table of files, with figures compared to the text output's.
# Run by Debian's python3, which has jsonschema: mxmux_inspect_json.py MXMUX WORK SCHEMAS
import json
import os
import re
import shutil
import struct
import subprocess
import sys

import jsonschema

mxmux, work, schemas = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, ZQ_LOG_FILE="", LC_ALL="C")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, file=sys.stderr)


def run(*args):
    p = subprocess.run([mxmux, *args], capture_output=True, text=True, env=env)
    return p.returncode, p.stdout


def ff(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def path(name):
    return os.path.join(work, name)


validators = {}
for name in ("inspect", "repair"):
    with open(os.path.join(schemas, name + ".schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validators[name] = jsonschema.Draft202012Validator(schema)


def document(kind, what, text):
    try:
        doc = json.loads(text)
    except ValueError as e:
        fail(f"{what}: not one JSON document ({e}): {text[:200]}")
        return None
    for e in list(validators[kind].iter_errors(doc))[:3]:
        fail(f"{what}: {list(e.absolute_path)}: {e.message[:300]}")
    return doc


# The files: the three formats, a part of a split output, a file with
# problems (more of one kind than the text lists), a profile failure, a cut
# file repaired, files refused.
src = path("src.mkv")
ff("-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3,noise=alls=30:allf=t", "-f", "lavfi", "-i", "sine=f=440:d=3",
   "-c:v", "mjpeg", "-q:v", "3", "-g", "1", "-c:a", "libmp3lame", "-b:a", "128k", src)
ff("-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264",
   "-c:a", "ac3", path("h264_ac3.mp4"))
ff("-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25,noise=alls=30:allf=t+u", "-f", "lavfi", "-i",
   "sine=f=440:r=44100", "-t", "2", "-c:v", "mpeg4", "-vtag", "DIVX", "-q:v", "2", "-c:a", "libmp3lame",
   "-b:a", "128k", path("q2.avi"))
for args in (["h264_ac3.mp4", "-o", "avi.avi"], ["h264_ac3.mp4", "-o", "gavi.avi", "--format", "GAVI"],
             ["src.mkv", "-o", "divx.avi", "--format", "DIVX", "--size", "320x240"],
             ["src.mkv", "-o", "part.avi", "--split", "1M"]):
    status, _ = run(path(args[0]), *[path(a) if a.endswith(".avi") else a for a in args[1:]], "-q")
    if status != 0:
        fail(f"mxmux {' '.join(args)}: exit {status}")
data = bytearray(open(path("avi.avi"), "rb").read())
# Every idx1 entry's offset moved: one problem an entry, more than the text lists.
at = data.rfind(b"idx1")
count = struct.unpack_from("<I", data, at + 4)[0] // 16
for i in range(count):
    struct.pack_into("<I", data, at + 8 + 16 * i + 8, struct.unpack_from("<I", data, at + 8 + 16 * i + 8)[0] + 2)
open(path("damaged.avi"), "wb").write(data)
gavi = open(path("gavi.avi"), "rb").read()
open(path("cut.avi"), "wb").write(gavi[: len(gavi) * 2 // 3])
open(path("short.avi"), "wb").write(gavi[:100])
ff("-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-t", "1", "-c:v", "mpeg4", path("other.avi"))


def text_chunks(text):
    """Chunks of each stream as inspect's text counts them, over the segments."""
    counts = {}
    for m in re.finditer(r"^  ([0-9a-f]{2})(?!ix)\w\w: (\d+) chunks,", text, re.M):
        counts[int(m.group(1), 16)] = counts.get(int(m.group(1), 16), 0) + int(m.group(2))
    return counts


inspected = ["avi.avi", "gavi.avi", "divx.avi", "part-2.avi", "damaged.avi", "cut.avi", "q2.avi", "other.avi"]
for name in inspected:
    f = path(name)
    for extra in ([], ["--check"], ["--check", "--profile", "home-theater"]):
        what = f"inspect {name} {' '.join(extra)} --json"
        text_status, text = run("inspect", f, *extra)
        status, out = run("inspect", f, *extra, "--json")
        if status != text_status:
            fail(f"{what}: exit {status}, the text's {text_status}")
        doc = document("inspect", what, out)
        if doc is None:
            continue
        chunks = {s["index"]: s["chunks"] for s in doc["streams"] if s["chunks"]}
        if chunks != text_chunks(text):
            fail(f"{what}: chunks {chunks}, the text's {text_chunks(text)}")
        if extra:
            m = re.search(r"^check: (\d+) problems?$", text, re.M)
            shown = int(m.group(1)) if m else 0
            more = sum(int(n) for n in re.findall(r"^  \.\.\. and (\d+) more problems of", text, re.M))
            # The text lists a few of a kind and counts the rest in one line.
            listed = shown - len(re.findall(r"^  \.\.\. and", text, re.M)) + more
            if len(doc["check"]["problems"]) != listed:
                fail(f"{what}: {len(doc['check']['problems'])} problems, the text's {listed}")
            if name == "damaged.avi" and (more == 0 or not any(p["code"] == "index-entry-mismatch" and p["offset"]
                                                               for p in doc["check"]["problems"])):
                fail(f"{what}: the idx1 damage is not listed in full with offsets: {text}")
        if "--profile" in extra:
            profile = doc["profile"]
            head = re.search(r"^profile home-theater: (passes|\d+ violations?)", text, re.M).group(1)
            if (profile["verdict"] == "passes") != (head == "passes") or (
                    head != "passes" and int(head.split()[0]) != len(profile["violations"])):
                fail(f"{what}: verdict {profile['verdict']} with {len(profile['violations'])}, the text's {head}")
            m = re.search(r"video ([\d.]+) kbit/s average", text)
            if m and abs(profile["video"]["averageBitRate"] / 1000 - float(m.group(1))) > 0.51:
                fail(f"{what}: average {profile['video']['averageBitRate']}, the text's {m.group(1)} kbit/s")
            if name == "q2.avi":
                codes = [v["code"] for v in profile["violations"]]
                under = profile["video"]["buffer"]["underflowFrame"]
                m = re.search(r"VBV buffer underflow at frame (\d+)", text)
                if "vbv-underflow" not in codes or not m or under != int(m.group(1)):
                    fail(f"{what}: the underflow {under} {codes}, the text's {m and m.group(1)}")

# Repair: the cut file completed into a copy, a whole file, and refusals.
for name, out, verdict, code in (("cut.avi", "fixed.avi", "repaired", None), ("gavi.avi", None, "whole", None),
                                 ("other.avi", None, "refused", "another-writer"),
                                 ("short.avi", None, "refused", "header-cut-short")):
    args = [path(name)] + (["-o", path(out)] if out else [])
    what = f"repair {name} --json"
    status, text = run("repair", *args)
    if out:
        os.remove(path(out))
    json_status, json_text = run("repair", *args, "--json")
    doc = document("repair", what, json_text)
    if doc is None:
        continue
    if json_status != status or doc["verdict"] != verdict:
        fail(f"{what}: exit {json_status} and {doc['verdict']}, the text's exit {status}; wanted {verdict}")
    if code and doc["refusal"]["code"] != code:
        fail(f"{what}: refusal {doc['refusal']['code']}, wanted {code}")
    if verdict == "repaired":
        m = re.search(r"kept: +(\d+) video frames?", text)
        kept = doc["kept"]["videoFrames"]
        if not m or int(m.group(1)) != kept or doc["written"]["file"] != path(out):
            fail(f"{what}: {kept} frames into {doc['written']}, the text's: {text}")

if failures:
    sys.exit(1)
print("all JSON documents valid and in agreement with the text")
