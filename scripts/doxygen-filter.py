#!/usr/bin/env python3
"""Doxygen input filter for Tessal's headers (INPUT_FILTER in docs/Doxyfile).

The headers document themselves with plain `//` comments: a purpose paragraph
at the top of each file, a comment block directly above a class, function or
member, and short trailing comments after members. This filter hands Doxygen
the same file with those comments marked as documentation, so the reference is
made from the comments as they are written, and nothing else changes:

  * the first comment block of the file becomes the file's description;
  * a `//` block directly above a declaration at namespace, class or enum
    scope becomes `///` (comments inside function bodies stay plain, and so
    do section rules such as `// ---- slots ----`);
  * a trailing `// ...` after a member or enumerator becomes `///< ...`.

Every output line corresponds to the same input line, so Doxygen's file and
line references stay right. Usage: doxygen-filter.py FILE (writes to stdout).
"""
import re
import sys

SCOPE_KEYWORDS = re.compile(r'\b(namespace|class|struct|union|enum)\b|\bextern\s*"C"')
TEMPLATE_HEAD = re.compile(r'\btemplate\s*<')
ATTRIBUTES = re.compile(r'\balignas\s*\([^()]*\)|\[\[.*?\]\]')
ACCESS_LABEL = re.compile(r'^\s*(public|protected|private)\s*:')
SECTION_RULE = re.compile(r'^\s*(-{3,}|={3,})')


def strip_template_heads(text):
    """Removes `template <...>` heads (with nested angle brackets), whose
    `class` parameters would otherwise look like a class definition."""
    while True:
        match = TEMPLATE_HEAD.search(text)
        if not match:
            return text
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {'<': 1, '>': -1}.get(text[i], 0)
            i += 1
        text = text[:match.start()] + text[i:]


def opens_scope(head):
    """True when the code before `{` opens a namespace, class, struct, union,
    enum or extern "C" block, where declarations are documented; false for
    function bodies, lambdas and brace initialisers."""
    head = ATTRIBUTES.sub('', strip_template_heads(head))
    return bool(SCOPE_KEYWORDS.search(head)) and '(' not in head and '=' not in head


class Scanner:
    """Splits lines into code and `//` comment and tracks whether each line
    starts and ends in a scope whose declarations are documented."""

    def __init__(self):
        self.stack = []          # one flag per open brace: does it open a scope?
        self.head = ''           # code since the last ; { } at this level
        self.in_block_comment = False
        self.in_directive = False  # a preprocessor line, or its continuation

    def documented_scope(self):
        return all(self.stack)

    def scan(self, line):
        """Returns (code, comment): the line's code, and the text after its
        `//` outside strings and block comments (None when there is none).
        Preprocessor lines leave the scopes alone: a macro's braces and
        parentheses are not the code around it."""
        directive = self.in_directive or (not self.in_block_comment and line.lstrip().startswith('#'))
        self.in_directive = directive and line.rstrip().endswith('\\')
        if directive:
            return line, None
        i, n = 0, len(line)
        while i < n:
            c = line[i]
            if self.in_block_comment:
                end = line.find('*/', i)
                if end < 0:
                    return line, None
                self.in_block_comment = False
                i = end + 2
                continue
            if line.startswith('//', i):
                return line[:i], line[i + 2:]
            if line.startswith('/*', i):
                self.in_block_comment = True
                i += 2
                continue
            if c in '"\'':
                i = self.skip_literal(line, i)
                continue
            if c == '{':
                self.stack.append(opens_scope(self.head))
                self.head = ''
            elif c == '}':
                if self.stack:
                    self.stack.pop()
                self.head = ''
            elif c == ';':
                self.head = ''
            else:
                self.head += c
            i += 1
        self.head += ' '
        return line, None

    @staticmethod
    def skip_literal(line, i):
        quote, i = line[i], i + 1
        while i < len(line) and line[i] != quote:
            i += 2 if line[i] == '\\' else 1
        return i + 1


def escape(text):
    """Keeps Doxygen from reading commands, HTML tags and links into the
    comment's prose; text inside backticks is code and stays as written."""
    parts = text.split('`')
    for k in range(0, len(parts), 2):
        parts[k] = re.sub(r'([\\@<>&%#$])', r'\\\1', parts[k])
        # `::ffff:a.b.c.d` is an address, not a link to a global name.
        parts[k] = re.sub(r'(?<![\w>])::', r'\\::', parts[k])
    return '`'.join(parts)


def is_declaration(line):
    stripped = line.strip()
    return bool(stripped) and not stripped.startswith(('#', '//', '}', '{')) \
        and not ACCESS_LABEL.match(line)


def filter_lines(lines):
    scanner = Scanner()
    parsed = []  # (code, comment, starts in documented scope, ends in it)
    for line in lines:
        before = scanner.documented_scope()
        code, comment = scanner.scan(line)
        parsed.append((code, comment, before, scanner.documented_scope()))

    out = list(lines)
    seen_code = False
    i = 0
    while i < len(lines):
        code, comment, before, after = parsed[i]
        if comment is None or code.strip():
            if comment is not None and before and after and code.rstrip().endswith((';', ',')):
                out[i] = code + '///< ' + escape(comment.strip())
            seen_code = seen_code or bool(code.strip())
            i += 1
            continue
        # A block of whole-line comments: lines i .. j-1.
        j = i
        while j < len(lines) and parsed[j][1] is not None and not parsed[j][0].strip():
            j += 1
        if not seen_code:
            for k in range(i, j):
                out[k] = parsed[k][0] + '/// ' + escape(parsed[k][1].strip())
            out[j - 1] += ' \\file'
        elif before and j < len(lines) and is_declaration(lines[j]):
            start = i
            for k in range(i, j):
                if SECTION_RULE.match(parsed[k][1]):
                    start = k + 1
            for k in range(start, j):
                out[k] = parsed[k][0] + '///' + escape(parsed[k][1])
        seen_code = True
        i = j
    return out


def main():
    with open(sys.argv[1], encoding='utf-8') as source:
        lines = source.read().split('\n')
    sys.stdout.write('\n'.join(filter_lines(lines)))


if __name__ == '__main__':
    main()
