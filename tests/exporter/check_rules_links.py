#!/usr/bin/python3
"""The shipped rules and dashboard as an on-call engineer meets them.

Every alert links a section of the runbook that exists and says what the
alert means, what to check and what to do; every range of a rule and of the
dashboard holds at least four scrapes at a 60 s scrape interval (the
dashboard's rates use $__rate_interval).

Usage: check_rules_links.py DATA-DIR RUNBOOK
"""
import json
import re
import sys

import yaml

BASE = "https://orvik.org/docs/runbook.html#"


def anchor(heading):
    # The anchor a Markdown renderer gives a heading: lower case, blanks to
    # dashes, punctuation dropped.
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def seconds(duration):
    units = {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400, "w": 604800, "y": 31536000}
    total = 0.0
    for number, unit in re.findall(r"(\d+)(ms|s|m|h|d|w|y)", duration):
        total += int(number) * units[unit]
    return total


def ranges(expr):
    # Durations and Grafana's variables, not the classes of a regular
    # expression in a label matcher.
    return re.findall(r"\[((?:\d+(?:ms|s|m|h|d|w|y))+|\$\w+)(?::[^\]]*)?\]", expr)


def main():
    data, runbook = sys.argv[1], sys.argv[2]
    problems = []
    sections = {}
    current = None
    for line in open(runbook, encoding="utf-8"):
        if line.startswith("## "):
            current = anchor(line[3:])
            sections[current] = ""
        elif current:
            sections[current] += line
    alerts = yaml.safe_load(open(f"{data}/orvik-alerting-rules.yml", encoding="utf-8"))
    records = yaml.safe_load(open(f"{data}/orvik-recording-rules.yml", encoding="utf-8"))
    count = 0
    for group in alerts["groups"] + records["groups"]:
        for rule in group["rules"]:
            name = rule.get("alert") or rule.get("record")
            for window in ranges(rule["expr"]):
                if seconds(window) < 4 * 60:
                    problems.append(f"{name}: range [{window}] holds fewer than four scrapes at 60 s")
            if "alert" not in rule:
                continue
            count += 1
            url = rule.get("annotations", {}).get("runbook_url", "")
            if not url.startswith(BASE):
                problems.append(f"{name}: runbook_url {url!r} does not start with {BASE}")
                continue
            section = url[len(BASE):]
            if section not in sections:
                problems.append(f"{name}: the runbook has no section #{section}")
                continue
            if anchor(name) != section:
                problems.append(f"{name}: links #{section}, not its own section")
            for part in ("**What it means.**", "**What to check.**", "**What to do.**"):
                if part not in sections[section]:
                    problems.append(f"{name}: its runbook section lacks {part}")
    if count < 5:
        problems.append(f"only {count} alerts read")

    dashboard = json.load(open(f"{data}/orvik-exporter-dashboard.json", encoding="utf-8"))

    def panels(items):
        for panel in items:
            yield panel
            yield from panels(panel.get("panels", []))

    for panel in panels(dashboard["panels"]):
        for target in panel.get("targets", []):
            for window in ranges(target["expr"]):
                if window.startswith("$"):
                    continue
                problems.append(f"dashboard panel {panel['title']!r}: fixed range [{window}]; use $__rate_interval")
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"ok: {count} alerts link their runbook sections; every range holds four scrapes at 60 s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
