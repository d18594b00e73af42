#!/usr/bin/env python3
"""Lists the public classes of the API reference that carry no description.

Reads Doxygen's XML output (docs/Doxyfile writes it to build/docs/xml) and
looks at every class, struct and union declared in a header under tessal/, in
namespace tessal, outside namespaces named detail or internal, and not in a
private section. One without a brief or detailed description (that is, with
no comment above it in the header) is printed as `file:line: name`, and the
exit status is 1. Usage: undocumented-classes.py XML_DIR
"""
import os
import sys
import xml.etree.ElementTree as ET

COMPOUND_KINDS = {'class', 'struct', 'union'}
HIDDEN_NAMESPACES = {'detail', 'internal'}


def has_text(element):
    return element is not None and ''.join(element.itertext()).strip() != ''


def is_public_api(compound):
    name = compound.findtext('compoundname', '')
    location = compound.find('location')
    if location is None:
        return False
    path = location.get('file', '')
    scopes = name.split('::')
    return (path.startswith('tessal/') and path.endswith('.h')
            and scopes[0] == 'tessal'
            and not HIDDEN_NAMESPACES.intersection(scopes[1:-1])
            and compound.get('prot', 'public') != 'private')


def undocumented(xml_dir):
    index = ET.parse(os.path.join(xml_dir, 'index.xml')).getroot()
    found = []
    for entry in index.iter('compound'):
        if entry.get('kind') not in COMPOUND_KINDS:
            continue
        tree = ET.parse(os.path.join(xml_dir, entry.get('refid') + '.xml'))
        for compound in tree.getroot().iter('compounddef'):
            if not is_public_api(compound):
                continue
            if has_text(compound.find('briefdescription')) or \
                    has_text(compound.find('detaileddescription')):
                continue
            location = compound.find('location')
            found.append('%s:%s: %s' % (location.get('file'), location.get('line'),
                                        compound.findtext('compoundname')))
    return sorted(found)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: undocumented-classes.py XML_DIR')
    missing = undocumented(sys.argv[1])
    for line in missing:
        print(line)
    if missing:
        print('%d public classes have no comment above them' % len(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
