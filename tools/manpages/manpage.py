#!/usr/bin/python3
"""Writes a tool's manual page from its own --help text, so the two cannot drift apart.

    manpage.py TOOL EXTRA OUT.1.gz VERSION [--check]

TOOL is the built program; its --help gives the SYNOPSIS (the usage lines), the DESCRIPTION (the
paragraphs before the options), the OPTIONS (every indented "-x, --name ARG  text" line, grouped
under the help's lower-case headings) and the EXIT STATUS (the closing paragraph that names the
exit codes). EXTRA adds what a help text leaves out: the one-line NAME, the EXAMPLES and SEE ALSO.
The page is compressed without a time stamp, so a rebuild gives the same bytes.

With --check, nothing is written: the page is checked instead to hold every option the help names.

    manpage.py --compress PAGE.1 OUT.1.gz

compresses a page written by hand (the standalone app's, which has no --help) the same way.
"""

import gzip
import re
import subprocess
import sys

OPTION_LINE = re.compile(r"^  (-\S.*?)(?:\s{2,}(.*))?$")
OPTION_NAME = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")


def roff(text):
    """Plain text as troff source: backslashes, hyphens and a leading control character escaped."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def description_column(lines):
    """Where the help aligns its option texts: the commonest column after a gap of two spaces."""
    columns = {}
    for line in lines:
        match = OPTION_LINE.match(line)
        if match and match.group(2):
            column = line.index(match.group(2), len(match.group(1)) + 2)
            columns[column] = columns.get(column, 0) + 1
    return max(columns, key=columns.get) if columns else None


def split_option(line, column):
    """An option line as term and text; a long term may leave one space before the text column."""
    if column and len(line) > column and line[column - 1] == " " and line[column] != " ":
        return line[:column].strip(), line[column:].strip()
    match = OPTION_LINE.match(line)
    return match.group(1).strip(), (match.group(2) or "").strip()


def parse_help(help_text):
    blocks = []  # ("usage", [lines]) | ("para", text) | ("heading", text) | ("option", term, text) | ("note", text)
    lines = help_text.rstrip("\n").split("\n")
    column = description_column(lines)
    i = 0
    usage = []
    while i < len(lines) and lines[i].strip():
        usage.append(re.sub(r"^usage:\s*", "", lines[i]).strip())
        i += 1
    blocks.append(("usage", usage))
    para = []

    def flush():
        if para:
            blocks.append(("para", " ".join(para)))
            para.clear()

    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            flush()
            continue
        if line.startswith("Exit status"):
            flush()
        match = OPTION_LINE.match(line)
        if match:
            flush()
            term, text = split_option(line, column)
            # Continuation lines are indented further than the option itself.
            while i < len(lines) and lines[i].startswith("    ") and not OPTION_LINE.match(lines[i]):
                text += " " + lines[i].strip()
                i += 1
            blocks.append(("option", term, text))
        elif line.startswith("  "):
            flush()
            text = line.strip()
            while i < len(lines) and lines[i].startswith("  ") and not OPTION_LINE.match(lines[i]):
                text += " " + lines[i].strip()
                i += 1
            blocks.append(("note", text))
        elif re.fullmatch(r"[a-z][a-z ]*", line):
            flush()
            blocks.append(("heading", line))
        else:
            para.append(line.strip())
    flush()
    return blocks


def read_extra(path):
    """NAME: one line; then sections, each a line in capitals followed by its text. In EXAMPLES a
    line indented by four spaces explains the command line above it."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("NAME:"):
                sections["NAME"] = line[5:].strip()
            elif re.fullmatch(r"[A-Z][A-Z ]+", line):
                current = line
                sections[current] = []
            elif current is not None and line.strip():
                sections[current].append(line)
    return sections


def page(tool_name, version, help_text, extra):
    blocks = parse_help(help_text)
    usage = blocks[0][1]
    body = blocks[1:]
    first_option = next((n for n, b in enumerate(body) if b[0] in ("option", "heading", "note")), len(body))
    description = [b[1] for b in body[:first_option] if b[0] == "para"]
    rest = body[first_option:]
    exit_paras = [b[1] for b in rest if b[0] == "para" and re.search(r"exit", b[1], re.IGNORECASE)]
    closing = [b[1] for b in rest if b[0] == "para" and b[1] not in exit_paras]

    out = ['.\\" Written by tools/manpages/manpage.py from "%s --help"; edit the help text, not this page.' % tool_name,
           '.TH %s 1 "" "Korvane %s" "User Commands"' % (tool_name.upper(), version),
           ".SH NAME", "%s \\- %s" % (tool_name, roff(extra["NAME"])), ".SH SYNOPSIS", ".nf"]
    for line in usage:
        command, _, args = line.partition(" ")
        out.append("\\fB%s\\fR %s" % (roff(command), roff(args)))
    out += [".fi", ".SH DESCRIPTION"]
    for text in description:
        out += [".PP", roff(text)]
    out.append(".SH OPTIONS")
    for block in rest:
        if block[0] == "heading":
            out += [".SS %s" % roff(block[1].capitalize())]
        elif block[0] == "note":
            out += [".PP", roff(block[1])]
        elif block[0] == "option":
            out += [".TP", "\\fB%s\\fR" % roff(block[1]), roff(block[2])]
    for text in closing:
        out += [".PP", roff(text)]
    out.append(".SH EXIT STATUS")
    for text in exit_paras:
        out += [".PP", roff(text)]
    out.append(".SH EXAMPLES")
    for line in extra.get("EXAMPLES", []):
        if line.startswith("    "):
            out += [".RS", roff(line.strip()), ".RE"]
        else:
            out += [".PP", ".nf", "\\f(CR%s\\fR" % roff(line.strip()), ".fi"]
    if extra.get("SEE ALSO"):
        out += [".SH SEE ALSO", roff(" ".join(l.strip() for l in extra["SEE ALSO"]))]
    return "\n".join(out) + "\n"


def options_in(text):
    return set(OPTION_NAME.findall(text))


def compress(text, out_path):
    with open(out_path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as f:
            f.write(text.encode("utf-8"))


def main():
    if sys.argv[1] == "--compress":
        with open(sys.argv[2], encoding="utf-8") as f:
            compress(f.read(), sys.argv[3])
        return 0
    tool, extra_path, out_path, version = sys.argv[1:5]
    check = "--check" in sys.argv[5:]
    help_text = subprocess.run([tool, "--help"], check=True, capture_output=True, text=True).stdout
    tool_name = tool.rsplit("/", 1)[-1]
    if check:
        with gzip.open(out_path, "rt", encoding="utf-8") as f:
            manual = re.sub(r"\\f(\(..|.)", "", f.read()).replace("\\-", "-").replace("\\e", "\\")
        missing = sorted(options_in(help_text) - options_in(manual))
        for name in missing:
            print("%s: the manual page lacks %s, which --help names" % (tool_name, name))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            if ".SH %s\n" % section not in manual:
                print("%s: the manual page has no %s section" % (tool_name, section))
                missing.append(section)
        if re.search(r"\.SH EXIT STATUS\n\.SH", manual):
            print("%s: the help text names no exit status" % tool_name)
            missing.append("exit status")
        return 1 if missing else 0
    compress(page(tool_name, version, help_text, read_extra(extra_path)), out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
