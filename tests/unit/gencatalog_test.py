#!/usr/bin/env python3
"""The catalogue generator: what it reads, and the calls it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'nls',
                         'gencatalog.py')
FLAGS = '''enum DprintfFlags : long {
    D_ALWAYS = 0x1,
    D_CATALOG = 0x80,
    D_LISTING = 0x3, // a comment
    D_MSG = D_CATALOG | D_LISTING,
};
'''


def generate(code):
    """(exit status, catalogue source, error output) of the generator run over
    a flags header and a source file holding code."""
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in (('Dprintf.h', FLAGS), ('a.cpp', code)):
            paths.append(os.path.join(d, name))
            with open(paths[-1], 'w') as f:
                f.write(text)
        out = os.path.join(d, 'quend.msg')
        r = subprocess.run([sys.executable, GENERATOR, '--out', out] + paths,
                           capture_output=True, text=True)
        msg = open(out).read() if os.path.exists(out) else ''
        return r.returncode, msg, r.stderr


class Reads(unittest.TestCase):
    def test_literal_and_named_flags(self):
        cases = [
            ('dprintfx(0x83, 3, 4, "t\\n");', '$set 3\n4 "t\\n"\n'),
            ('dprintfx(D_MSG, 3, 4, "t\\n", x);', '$set 3\n4 "t\\n"\n'),
            ('dprintfx(D_CATALOG | D_ALWAYS, 3, 4, "a" "b");', '$set 3\n4 "ab"\n'),
            ('dprintfToBuf(out, 0x82, 3, 4, "t");', '$set 3\n4 "t"\n'),
            ('set_disp_rec(&r, "Name", 15, 213, 25);', '$set 15\n213 "Name"\n'),
            ('x = message(7, 5, "Name: %1$s\\n");', '$set 7\n5 "Name: %1$s\\n"\n'),
            ('dprintfx(1, "plain");', ''),
            ('dprintfx(D_LISTING, "plain");', ''),
            ('p->message(set, number, def);', ''),
            ('static const HelpPiece T[] = {{1, 42, " ["}, {0, 0, "\\n"}, {1, 43, " ]"}};',
             '$set 1\n42 " ["\n43 " ]"\n'),
        ]
        for code, entries in cases:
            with self.subTest(code=code):
                rc, msg, err = generate('void f() { %s }\n' % code)
                self.assertEqual(0, rc, err)
                self.assertEqual('$quote "\n' + entries, msg)

    def test_two_texts_for_one_number_leave_it_out(self):
        rc, msg, err = generate('void f() { dprintfx(0x83, 3, 4, "a"); dprintfx(0x83, 3, 4, "b");'
                                ' dprintfx(0x83, 3, 5, "c"); }\n')
        self.assertEqual(0, rc, err)
        self.assertEqual('$quote "\n$set 3\n5 "c"\n', msg)


class Refuses(unittest.TestCase):
    def test_unreadable_calls(self):
        cases = [
            ('dprintfx(flags, "plain");', 'a.cpp:2: dprintfx: cannot read the flags'),
            ('dprintfx(D_UNKNOWN, 3, 4, "t");', 'a.cpp:2: dprintfx: cannot read the flags'),
            ('dprintfx(0x83, set, 4, "t");', 'a.cpp:2: dprintfx: cannot read the set'),
            ('dprintfx(0x83, 3, n + 1, "t");', 'a.cpp:2: dprintfx: cannot read the set'),
            ('dprintfx(0x83, 3, 4, text);', 'a.cpp:2: dprintfx: cannot read the default text'),
            ('dprintfToBuf(out, 0x83, m.set, m.number, m.text);', 'a.cpp:2: dprintfToBuf'),
            ('set_disp_rec(&r, rows[i].header, 15, rows[i].number, 4);', 'a.cpp:2: set_disp_rec'),
            ('message(7, k, "t");', 'a.cpp:2: message: cannot read the set'),
            ('dprintfx(0x83, 0, 4, "t");', 'a.cpp:2: dprintfx: set and number start at 1'),
            ('const HelpPiece T[] = {{1, n, " ["}};', 'a.cpp:2: HelpPiece: a piece is'),
            ('const HelpPiece T[] = {{1, 2, text}};', 'a.cpp:2: HelpPiece: cannot read the default'),
        ]
        for code, error in cases:
            with self.subTest(code=code):
                rc, msg, err = generate('void f() {\n    %s\n}\n' % code)
                self.assertEqual(1, rc)
                self.assertIn(error, err)
                self.assertEqual('', msg, 'no catalogue is written')

    def test_a_marked_forwarding_call_is_taken(self):
        rc, msg, err = generate('void f(const Text& m) {\n'
                                '    // gencatalog: forwards the text its caller holds\n'
                                '    dprintfx(0x83, m.set, m.number, m.text);\n'
                                '    dprintfx(0x83, 3, 4, "t");\n}\n')
        self.assertEqual(0, rc, err)
        self.assertEqual('$quote "\n$set 3\n4 "t"\n', msg)


if __name__ == '__main__':
    unittest.main()
