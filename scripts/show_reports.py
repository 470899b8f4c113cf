#!/usr/bin/env python3
"""Tells what the report-service stand-in read, one request a paragraph.

usage: show_reports.py WHO FILE

FILE holds the stand-in's JSON lines; WHO names the program that sent them.
"""
import json
import sys


def main():
    who, path = sys.argv[1], sys.argv[2]
    requests = []
    with open(path, encoding="utf-8") as lines:
        for text in lines:
            try:
                line = json.loads(text)
            except ValueError:
                continue
            if line.get("event") == "request":
                requests.append(line)
    print("== the report service stand-in: %d request(s) from %s" % (len(requests), who))
    for line in requests:
        package = line.get("package", {})
        problems = line.get("problems", [])
        print("  command %s, program id %s, version %s, bundle %s" % (
            package.get("cmd"), package.get("prodId"), package.get("version"), package.get("bundleId") or "-"))
        print("  device %s, model %s, system %s" % (
            package.get("deviceId"), package.get("model"), package.get("osVer")))
        summaries = line.get("report", {}).get("list", [])
        if package.get("cmd") == 641 and isinstance(summaries, list):
            kinds = {1: "cold", 2: "hot"}
            print("  %d start summar%s: %s" % (len(summaries), "y" if len(summaries) == 1 else "ies", ", ".join(
                "%s start at %s" % (kinds.get(s.get("startType"), "?"), s.get("startTime")) for s in summaries)))
        print("  decoded %s; answer %s" % (
            "without a problem" if not problems else "with problems: " + "; ".join(problems),
            json.dumps(line.get("answer", {}))))


if __name__ == "__main__":
    main()
