"""Tests of the API reference tools: scripts/doxygen-filter.py (which `//`
comments become documentation) and scripts/undocumented-classes.py (which
classes count as undocumented), the latter through a real Doxygen run over
fixture/tessal/probe.h. Run: python3 -m unittest discover -s tests/docs
"""
import importlib.util
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_script(name):
    spec = importlib.util.spec_from_file_location(
        name.replace('-', '_'), os.path.join(ROOT, 'scripts', name + '.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


doxygen_filter = load_script('doxygen-filter')
undocumented_classes = load_script('undocumented-classes')


def filtered(source):
    return '\n'.join(doxygen_filter.filter_lines(source.split('\n')))


class FilterTest(unittest.TestCase):
    CASES = [
        ('the opening paragraph describes the file',
         '// Foo: a thing.\n// Second line.\n#pragma once',
         '/// Foo: a thing.\n/// Second line. \\file\n#pragma once'),
        ('a block above a class documents it',
         '#pragma once\n// A foo.\n// Really.\nclass Foo {};',
         '#pragma once\n/// A foo.\n/// Really.\nclass Foo {};'),
        ('a block above a member function documents it',
         '#pragma once\nclass Foo {\n public:\n  // Does f.\n  void f();\n};',
         '#pragma once\nclass Foo {\n public:\n  /// Does f.\n  void f();\n};'),
        ('comments in an inline function body stay plain',
         '#pragma once\nclass Foo {\n  int f() {\n    // why\n    return 1;\n  }\n};',
         '#pragma once\nclass Foo {\n  int f() {\n    // why\n    return 1;\n  }\n};'),
        ('comments in a free function body stay plain',
         '#pragma once\ntemplate <class T>\nT f(T x) {\n  // why\n  return x;\n}',
         '#pragma once\ntemplate <class T>\nT f(T x) {\n  // why\n  return x;\n}'),
        ('a blank line ends the attachment',
         '#pragma once\n// Loose remark.\n\nclass Foo {};',
         '#pragma once\n// Loose remark.\n\nclass Foo {};'),
        ('a block above a preprocessor line stays plain',
         '#pragma once\n// Why the include.\n#include <x>',
         '#pragma once\n// Why the include.\n#include <x>'),
        ('a block above an access label stays plain',
         '#pragma once\nclass Foo {\n  // Section.\n public:\n  int x;\n};',
         '#pragma once\nclass Foo {\n  // Section.\n public:\n  int x;\n};'),
        ('a section rule stays plain, the lines after it document',
         '#pragma once\nclass Foo {\n  // ---- slots ----\n  // Does g.\n  void g();\n};',
         '#pragma once\nclass Foo {\n  // ---- slots ----\n  /// Does g.\n  void g();\n};'),
        ('a trailing comment documents a member and an enumerator',
         '#pragma once\nstruct S {\n  int port = 1;  // 0: any\n};\nenum E {\n  a,  // first\n};',
         '#pragma once\nstruct S {\n  int port = 1;  ///< 0: any\n};\nenum E {\n  a,  ///< first\n};'),
        ('a trailing comment inside a body stays plain',
         '#pragma once\ninline int f() {\n  int x = 1;  // why\n  return x;\n}',
         '#pragma once\ninline int f() {\n  int x = 1;  // why\n  return x;\n}'),
        ('a macro with parentheses does not hide the class after it',
         '#pragma once\n#define M(x) \\\n  (x)\n// A bar.\nclass Bar {\n  // Does h.\n  void h();\n};',
         '#pragma once\n#define M(x) \\\n  (x)\n/// A bar.\nclass Bar {\n  /// Does h.\n  void h();\n};'),
        ('attributes do not make a nested struct a function body',
         '#pragma once\nclass A {\n  struct alignas(64) S {\n    // The count.\n    int n;\n  };\n};',
         '#pragma once\nclass A {\n  struct alignas(64) S {\n    /// The count.\n    int n;\n  };\n};'),
        ('braces in strings and block comments are no scopes',
         '#pragma once\nclass A {\n  const char* s = "{";  /* { */\n  // Doc.\n  int n;\n};',
         '#pragma once\nclass A {\n  const char* s = "{";  /* { */\n  /// Doc.\n  int n;\n};'),
        ('prose is escaped, code in backticks is not',
         '#pragma once\n// Array<T> of ::ffff:a.b.c.d, 50% & #1 @x \\n, `a<b> && ::c`.\nint f();',
         '#pragma once\n/// Array\\<T\\> of \\::ffff:a.b.c.d, 50\\% \\& \\#1 \\@x \\\\n, `a<b> && ::c`.\nint f();'),
        ('qualified names stay links',
         '#pragma once\n// Like Oid::cut and std::string.\nint f();',
         '#pragma once\n/// Like Oid::cut and std::string.\nint f();'),
    ]

    def test_cases(self):
        for name, source, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(filtered(source), expected)

    def test_every_header_keeps_its_line_count(self):
        # Doxygen's file:line references point into the unfiltered header.
        for directory, _, files in os.walk(os.path.join(ROOT, 'tessal')):
            for name in files:
                if name.endswith('.h'):
                    with open(os.path.join(directory, name), encoding='utf-8') as header:
                        lines = header.read().split('\n')
                    with self.subTest(name):
                        self.assertEqual(len(doxygen_filter.filter_lines(lines)), len(lines))


class UndocumentedClassesTest(unittest.TestCase):
    def test_only_public_classes_without_a_comment_are_listed(self):
        fixture = os.path.join(HERE, 'fixture')
        with open(os.path.join(ROOT, 'docs', 'Doxyfile'), encoding='utf-8') as doxyfile:
            config = doxyfile.read()
        with tempfile.TemporaryDirectory() as out:
            config += '\n'.join([
                '', 'INPUT = tessal', 'USE_MDFILE_AS_MAINPAGE =', 'GENERATE_HTML = NO',
                'OUTPUT_DIRECTORY = ' + out, 'WARN_LOGFILE = ' + os.path.join(out, 'warnings.log'),
                'FILTER_PATTERNS = "*.h=/usr/bin/python3 %s"'
                % os.path.join(ROOT, 'scripts', 'doxygen-filter.py'), ''])
            subprocess.run(['doxygen', '-'], input=config, text=True, cwd=fixture, check=True)
            found = undocumented_classes.undocumented(os.path.join(out, 'xml'))
        names = sorted(line.split(': ')[1] for line in found)
        self.assertEqual(names, ['tessal::ProbeDocumented::PublicNested', 'tessal::ProbeSeparated',
                                 'tessal::ProbeTemplate', 'tessal::ProbeWithBodyComment'])
        self.assertIn('tessal/probe.h:22: tessal::ProbeSeparated', found)


if __name__ == '__main__':
    unittest.main()
