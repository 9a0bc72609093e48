#!/usr/bin/env python3
"""Writes the gencat source of quend.cat from the default texts in the code.

A catalogue text is a call whose arguments name a set, a number and a default
text: dprintfx(FLAGS, SET, NUM, "text"...) with flag bit 0x80,
dprintfToBuf(out, FLAGS, SET, NUM, "text"...), set_disp_rec(rec, "text", SET,
NUM, ...) and message(SET, NUM, "text"). Where one (set, number) has two
different default texts the entry is left out, so each site prints its own.
"""
import argparse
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
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ('ws', 'pp'):
            continue
        yield kind, m.group()


def calls(toks, names):
    """Yields (name, [argument token lists]) for each call of the names."""
    i = 0
    while i < len(toks):
        kind, val = toks[i]
        if kind == 'id' and val in names and i + 1 < len(toks) and toks[i + 1][1] == '(':
            depth, args, cur, j = 0, [], [], i + 2
            while j < len(toks):
                k, v = toks[j]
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
            yield val, args
            i = j
        i += 1


def integer(arg):
    if len(arg) == 1 and arg[0][0] == 'num':
        return int(arg[0][1].rstrip('uUlL'), 0)
    return None


def literal(arg):
    if arg and all(k == 'str' for k, _ in arg):
        return ''.join(v[v.index('"') + 1:-1] for _, v in arg)
    return None


def entries(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        toks = list(tokens(f.read()))
    for name, args in calls(toks, {'dprintfx', 'dprintfToBuf', 'set_disp_rec', 'message'}):
        if name == 'dprintfToBuf':
            args = args[1:]
        if name in ('dprintfx', 'dprintfToBuf'):
            if len(args) < 4:
                continue
            flags = integer(args[0])
            if flags is None or not flags & 0x80:
                continue
            s, n, t = integer(args[1]), integer(args[2]), literal(args[3])
        elif name == 'set_disp_rec':
            if len(args) < 4:
                continue
            t, s, n = literal(args[1]), integer(args[2]), integer(args[3])
        else:
            if len(args) != 3:
                continue
            s, n, t = integer(args[0]), integer(args[1]), literal(args[2])
        if s is not None and n is not None and t is not None and s > 0 and n > 0:
            yield s, n, t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('sources', nargs='*')
    a = ap.parse_args()
    texts, clashes = {}, set()
    for src in a.sources:
        for s, n, t in entries(src):
            if (s, n) in texts and texts[(s, n)] != t:
                clashes.add((s, n))
            texts.setdefault((s, n), t)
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
