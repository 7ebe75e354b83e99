#!/usr/bin/env python3
# Writes the large inputs of a fuzz target of what users hand over whole
# (megabytes each, so they are made here and not kept in the tree):
#   large-inputs.py <target> <folder>
# The tests run each through the target's check once (fuzz.<target>.large);
# the fuzzer itself works on small inputs.
import json
import os
import sys

name, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
page = ("слово " * 350000).strip()                       # one page of 2 MB
many = ["a"] * 1000000                                   # a million one-letter pages
lines = "\n".join("Строка %d: [пауза] текст суфлёра" % i for i in range(60000))


def dumps(value):
    return json.dumps(value, ensure_ascii=False)


def put(file, text):
    with open(os.path.join(folder, file), "w", encoding="utf-8") as out:
        out.write(text)


if name == "script_text":
    put("long-page", page)
    put("many-lines", lines)
elif name == "script_document":
    put("million-pages.quorbell", dumps(many))
    put("long-page.quorbell", dumps([page, lines]))
elif name == "draft":
    put("million-pages.json", dumps(many))
    put("long-pages.json", dumps([page, lines, 5, None]))
elif name == "preferences":
    put("long-draft.json", dumps({"pelquin.workspace.draft": [page, lines], "fontSize": 42}))
    put("many-pages.json", dumps({"pelquin.workspace.draft": many}))
elif name == "notes_slide":
    body = "".join("<a:p><a:r><a:t>%s</a:t></a:r></a:p>" % ("Заметка %d докладчика " % i * 20) for i in range(8000))
    put("long-notes.xml", '<?xml version="1.0" encoding="UTF-8"?><p:notes '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp>'
        '<p:nvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:txBody>' + body +
        '</p:txBody></p:sp></p:spTree></p:cSld></p:notes>')
else:
    sys.exit("no large inputs for " + name)
