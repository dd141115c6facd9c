"""What mxmux tells programs: --json documents and --progress lines, held
against docs/schema/ (under Debian's python3, which has jsonschema).

  mxmux_json.py mux SCHEMA JSON STATUS RESULT [TEXT]
      JSON (mxmux's standard output with --json) is one document valid
      against SCHEMA, with exit status STATUS and result RESULT; with TEXT
      (the same run's standard output without --json), its frames,
      duration and bytes are the sentence's.
  mxmux_json.py lines SCHEMA FILE STATUS [short]
      every line of FILE is a valid progress line, fractions rise, the last
      line is the end with STATUS (and ended_short when "short").
  mxmux_json.py live SCHEMA STATUS -- MXMUX ARGS...
      runs MXMUX ARGS (with --progress -) and reads its lines as they come:
      the first arrives while it still runs; fractions rise to 1.
"""
import json
import re
import subprocess
import sys

import jsonschema


def fail(text):
    sys.exit("FAIL: " + text)


def validator(path):
    with open(path) as f:
        return jsonschema.Draft202012Validator(json.load(f))


def check_mux(schema, path, status, result, text=None):
    with open(path) as f:
        raw = f.read()
    try:
        doc = json.loads(raw)
    except ValueError as e:
        fail(f"{path}: not one JSON document ({e}): {raw[:200]!r}")
    for error in validator(schema).iter_errors(doc):
        fail(f"{path}: {error.message} at {list(error.absolute_path)}")
    if doc["exit_status"] != int(status) or doc["result"] != result:
        fail(f"{path}: {doc['result']} with exit status {doc['exit_status']}, not {result} with {status}")
    if result in ("failed", "usage") and not doc["reason"]:
        fail(f"{path}: a failure without its reason")
    if text is None:
        return
    with open(text) as f:
        sentence = f.readline()
    # The sentence's figures: the first stream's frames, the duration, the bytes.
    frames = int(re.search(r"(\d+) frames", sentence).group(1))
    duration = re.search(r"duration ([\d.]+) s", sentence).group(1)
    sizes = [int(n) for n in re.findall(r"(\d+) bytes", sentence)]
    if doc["streams"][0]["frames"] != frames:
        fail(f"{path}: {doc['streams'][0]['frames']} frames, the summary says {frames}")
    if "%.2f" % doc["duration"] != duration:
        fail(f"{path}: duration {doc['duration']}, the summary says {duration} s")
    if [f["bytes"] for f in doc["files"]] != sizes or sum(sizes) != doc["bytes"]:
        fail(f"{path}: bytes {[f['bytes'] for f in doc['files']]}, the summary says {sizes}")
    if len(doc["files"]) != doc["parts"]:
        fail(f"{path}: {doc['parts']} parts but {len(doc['files'])} files")


def check_lines(schema, lines, status, short=False, name="progress"):
    v = validator(schema)
    if not lines:
        fail(f"{name}: no lines")
    docs = []
    for n, line in enumerate(lines, 1):
        try:
            doc = json.loads(line)
        except ValueError:
            fail(f"{name}: line {n} is not JSON: {line!r}")
        for error in v.iter_errors(doc):
            fail(f"{name}: line {n}: {error.message}")
        docs.append(doc)
    end = docs[-1]
    if end["event"] != "end" or any(d["event"] != "progress" for d in docs[:-1]):
        fail(f"{name}: the end is not the last line, alone")
    if end["exit_status"] != int(status) or end["ended_short"] != short:
        fail(f"{name}: ends with exit status {end['exit_status']}, ended_short {end['ended_short']}")
    known = [d["fraction"] for d in docs if d["fraction"] is not None]
    if known != sorted(known):
        fail(f"{name}: fractions fall: {known}")
    return docs


def live(schema, status, command):
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    # Read while the run goes on, not handed over at its end.
    running = proc.poll() is None
    lines = [first] + proc.stdout.readlines()
    rc = proc.wait()
    if rc != int(status):
        fail(f"exit status {rc}, not {status}")
    if not running:
        fail("the first progress line came only once the run had ended")
    docs = check_lines(schema, [l for l in lines if l.strip()], status)
    if len(docs) < 3:
        fail(f"only {len(docs)} lines over the run")
    if docs[-1]["fraction"] != 1 or docs[0]["fraction"] >= 1:
        fail(f"fractions do not rise to 1: {docs[0]['fraction']} ... {docs[-1]['fraction']}")


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    if what == "mux":
        check_mux(*args)
    elif what == "lines":
        with open(args[1]) as f:
            check_lines(args[0], f.read().splitlines(), args[2], len(args) > 3 and args[3] == "short", args[1])
    elif what == "live":
        live(args[0], args[1], args[3:])
    else:
        fail("unknown check " + what)
