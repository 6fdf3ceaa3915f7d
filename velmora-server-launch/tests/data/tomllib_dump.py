# Reads TOML on standard input with Python's tomllib and prints it as tagged JSON, each value
# {"t": kind, "v": text}, so a test can compare it with what our reader or writer meant.
import datetime
import json
import math
import sys
import tomllib


def iso_time(t):
    text = f"{t.hour:02}:{t.minute:02}:{t.second:02}"
    if t.microsecond:
        text += f".{t.microsecond:06}"
    return text


def tag(v):
    if isinstance(v, bool):
        return {"t": "boolean", "v": "true" if v else "false"}
    if isinstance(v, int):
        return {"t": "integer", "v": str(v)}
    if isinstance(v, float):
        return {"t": "float", "v": "nan" if math.isnan(v) else repr(v)}
    if isinstance(v, str):
        return {"t": "string", "v": v}
    if isinstance(v, datetime.datetime):
        text = v.date().isoformat() + "T" + iso_time(v.time())
        if v.utcoffset() is not None:
            minutes = int(v.utcoffset().total_seconds() // 60)
            sign = "-" if minutes < 0 else "+"
            text += f"{sign}{abs(minutes) // 60:02}:{abs(minutes) % 60:02}"
        return {"t": "date-time", "v": text}
    if isinstance(v, datetime.date):
        return {"t": "date-time", "v": v.isoformat()}
    if isinstance(v, datetime.time):
        return {"t": "date-time", "v": iso_time(v)}
    if isinstance(v, list):
        return [tag(x) for x in v]
    return {k: tag(x) for k, x in v.items()}


def load(text):
    try:
        return {"document": tag(tomllib.loads(text))}
    except Exception as error:  # noqa: BLE001 - any refusal is an answer here
        return {"error": str(error)}


# One document on standard input, or with --many a JSON array of documents.
data = sys.stdin.buffer.read().decode("utf-8", errors="surrogateescape")
if sys.argv[1:] == ["--many"]:
    print(json.dumps([load(text) for text in json.loads(data)]))
else:
    print(json.dumps(load(data)))
