#!/usr/bin/env python3
"""Writes the gencat source of quend.cat from the default texts in the code.

A catalogue text is a call whose arguments name a set, a number and a default
text: dprintfx(FLAGS, SET, NUM, "text"...) with flag bit 0x80 (D_CATALOG),
dprintfToBuf(out, FLAGS, SET, NUM, "text"...), set_disp_rec(rec, "text", SET,
NUM, ...), message(SET, NUM, "text") and each row {SET, NUM, "text"} of a
table of help pieces (HelpPiece NAME[] = {...}; set 0 is plain text). Where one (set, number) has two
different default texts the entry is left out, so each site prints its own.

FLAGS is an integer literal or named flags of enum DprintfFlags joined by |;
SET and NUM are integer literals, the text string literals. A call whose
flags, set, number or text cannot be read fails the generation (the entry
would silently be missing), unless it is marked as forwarding what its
caller holds with the comment "gencatalog: forwards" on its line or the line
above.
"""
import argparse
import os
import re
import sys

TOKEN = re.compile(r'''
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<chr>'(?:\\.|[^'\\\n])*')
  | (?P<num>0[xX][0-9a-fA-F]+[uUlL]*|\d+[uUlL]*)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<pp>\#[^\n]*)
  | (?P<op>.)
''', re.S | re.X)


def tokens(text):
    """(kind, text, line) of each token but blanks, comments and directives."""
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind not in ('ws', 'pp'):
            yield kind, m.group(), line
        line += m.group().count('\n')


def calls(toks, names):
    """Yields (name, line, [argument token lists]) for each call of the names
    (not for members of the same name, nor for their declarations)."""
    i = 0
    while i < len(toks):
        kind, val, line = toks[i]
        prev = [t[1] for t in toks[max(0, i - 2):i]]
        member = prev[-1:] == ['.'] or prev[-2:] in (['-', '>'], [':', ':'])
        declared = bool(prev) and (
            (toks[i - 1][0] == 'id' and prev[-1] not in ('return', 'else', 'case'))
            or (prev[-1] in ('*', '&') and i > 1 and toks[i - 2][0] == 'id'))
        if (kind == 'id' and val in names and not member and not declared and i + 1 < len(toks)
                and toks[i + 1][1] == '('):
            depth, args, cur, j = 0, [], [], i + 2
            while j < len(toks):
                k, v, _ = toks[j]
                if v in '([{':
                    depth += 1
                elif v in ')]}':
                    if depth == 0:
                        break
                    depth -= 1
                if v == ',' and depth == 0:
                    args.append(cur)
                    cur = []
                else:
                    cur.append((k, v))
                j += 1
            args.append(cur)
            yield val, line, args
            i = j
        i += 1


class Unreadable(Exception):
    pass


def integer(arg, names=None):
    """The value of an integer literal, or of literals and names of flags
    joined by |; None when it is something else."""
    value, want_term = 0, True
    for k, v in arg:
        if want_term and k == 'num':
            value |= int(v.rstrip('uUlL'), 0)
        elif want_term and k == 'id' and names and v in names:
            value |= names[v]
        elif not want_term and v == '|':
            pass
        else:
            return None
        want_term = not want_term
    return value if arg and not want_term else None


def literal(arg):
    if arg and all(k == 'str' for k, _ in arg):
        return ''.join(v[v.index('"') + 1:-1] for _, v in arg)
    return None


# Marks a call that prints a text its caller holds (a table entry, a
# parameter), on the line of the call or the line above it.
FORWARDS = 'gencatalog: forwards'

FLAG_ENUM = re.compile(r'enum\s+DprintfFlags\s*(?::\s*\w+\s*)?\{(.*?)\}', re.S)


def flag_names(sources):
    """The named flag bits of dprintfx (enum DprintfFlags), NAME: value."""
    names = {}
    for src in sources:
        with open(src, encoding='utf-8', errors='replace') as f:
            m = FLAG_ENUM.search(f.read())
        if not m:
            continue
        for item in m.group(1).split(','):
            item = re.sub(r'//[^\n]*', '', item).strip()
            if '=' not in item:
                continue
            name, expr = (x.strip() for x in item.split('=', 1))
            value = integer([(k, v) for k, v, _ in tokens(expr)], names)
            if value is None:
                raise Unreadable('%s: cannot read the value of %s' % (src, name))
            names[name] = value
    return names


def tables(toks):
    """Yields (line, [row token lists]) for each table of help pieces:
    HelpPiece NAME[...] = { {SET, NUM, "text"}, ... }."""
    for i, (kind, val, line) in enumerate(toks):
        if kind != 'id' or val != 'HelpPiece' or i + 2 >= len(toks) or toks[i + 1][0] != 'id':
            continue
        j = i + 2
        while j < len(toks) and toks[j][1] not in ('=', ';', '(', ')', '{', ','):
            j += 1
        if j + 1 >= len(toks) or toks[j][1] != '=' or toks[j + 1][1] != '{':
            continue
        rows, j = [], j + 2
        while j < len(toks) and toks[j][1] != '}':
            if toks[j][1] == '{':
                start, j = j, j + 1
                while j < len(toks) and toks[j][1] != '}':
                    j += 1
                rows.append((toks[start][2], toks[start + 1:j]))
            j += 1
        yield line, rows


def split_args(row):
    args, cur = [], []
    for k, v, _ in row:
        if v == ',':
            args.append(cur)
            cur = []
        else:
            cur.append((k, v))
    args.append(cur)
    return args


def entries(path, names, faults):
    """(set, number, text) of each catalogue call of the file. A call whose
    flags, set, number or text cannot be read is added to faults: the
    catalogue would silently lack its entry."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    lines = text.split('\n')
    toks = list(tokens(text))
    for _, rows in tables(toks):
        for line, row in rows:
            args = split_args(row)
            where = '%s:%d: HelpPiece' % (path, line)
            if len(args) != 3 or integer(args[0]) is None or integer(args[1]) is None:
                faults.append(where + ': a piece is {SET, NUM, "text"} of literals')
                continue
            s, n, t = integer(args[0]), integer(args[1]), literal(args[2])
            if t is None:
                faults.append(where + ': cannot read the default text (string literals)')
            elif s > 0:
                if n <= 0:
                    faults.append(where + ': set and number start at 1')
                else:
                    yield s, n, t
    for name, line, args in calls(toks, {'dprintfx', 'dprintfToBuf', 'set_disp_rec', 'message'}):
        where = '%s:%d: %s' % (path, line, name)
        if FORWARDS in ' '.join(lines[max(0, line - 2):line]):
            continue
        if name == 'dprintfToBuf':
            args = args[1:]
        if name in ('dprintfx', 'dprintfToBuf'):
            flags = integer(args[0], names)
            if flags is None:
                faults.append(where + ': cannot read the flags (a literal or named flags)')
                continue
            if not flags & names.get('D_CATALOG', 0x80):
                continue
            if len(args) < 4:
                faults.append(where + ': a catalogue message needs a set, a number, a text')
                continue
            s, n, t = integer(args[1]), integer(args[2]), literal(args[3])
        elif name == 'set_disp_rec':
            if len(args) < 4:
                faults.append(where + ': needs a record, a text, a set and a number')
                continue
            t, s, n = literal(args[1]), integer(args[2]), integer(args[3])
        else:
            if len(args) != 3:
                faults.append(where + ': needs a set, a number and a text')
                continue
            s, n, t = integer(args[0]), integer(args[1]), literal(args[2])
        if s is None or n is None:
            faults.append(where + ': cannot read the set or the number (integer literals)')
            continue
        if t is None:
            faults.append(where + ': cannot read the default text (string literals)')
            continue
        if s <= 0 or n <= 0:
            faults.append(where + ': set and number start at 1')
            continue
        yield s, n, t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('sources', nargs='*')
    a = ap.parse_args()
    texts, clashes, faults = {}, set(), []
    try:
        names = flag_names(a.sources)
    except Unreadable as e:
        faults.append(str(e))
        names = {}
    for src in a.sources:
        for s, n, t in entries(src, names, faults):
            if (s, n) in texts and texts[(s, n)] != t:
                clashes.add((s, n))
            texts.setdefault((s, n), t)
    if faults:
        for f in faults:
            sys.stderr.write('gencatalog: %s\n' % f)
        if os.path.exists(a.out):
            os.remove(a.out)
        return 1
    with open(a.out, 'w', encoding='utf-8') as out:
        out.write('$quote "\n')
        current = None
        for (s, n) in sorted(texts):
            if (s, n) in clashes:
                continue
            if s != current:
                out.write('$set %d\n' % s)
                current = s
            out.write('%d "%s"\n' % (n, texts[(s, n)]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
