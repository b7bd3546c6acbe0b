"""The Python recipes of server/README.md, run as written there, over
vectors/keyward-vectors.txt with each library that is installed.

Environment: KEYWARD_README (server/README.md), KEYWARD_VECTORS.
"""

import importlib
import os
import re
import sys
import unittest
import warnings
from unittest import mock

README = os.environ.get("KEYWARD_README", "")
VECTORS = os.environ.get("KEYWARD_VECTORS", "")
DECREPIT = "cryptography.hazmat.decrepit.ciphers.algorithms"


def recipe_blocks():
    with open(README, encoding="utf-8") as handle:
        text = handle.read()
    section = text[text.index("### In Python"):]
    section = section[:section.index("\n## ")]
    blocks = re.findall(r"^```python\n(.*?)^```$", section, re.DOTALL | re.MULTILINE)
    named = {}
    for block in blocks:
        for name, mark in (("shared", "def read_keyward"), ("cryptography", "import Cipher"),
                           ("pycryptodome", "Cryptodome"), ("usage", "result = read_keyward")):
            if mark in block:
                named[name] = block
    return named


def vectors():
    keys, cases = {}, []
    with open(VECTORS, encoding="ascii") as handle:
        for line in handle:
            line = line.rstrip("\n")
            if line.startswith("# KEY"):
                name, _, value = line[2:].partition("=")
                keys[name[len("KEY"):]] = bytes.fromhex(value)
            elif line and not line.startswith("#"):
                mode, stamp, text, textdata = line.split("\t")
                stamp = None if stamp == "-" else bytes.fromhex(stamp).decode()
                cases.append((textdata, (mode, stamp, bytes.fromhex(text).decode())))
    return keys, cases


def missing(module):
    try:
        importlib.import_module(module)
    except ImportError as error:
        return str(error)
    return None


class Recipes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.blocks = recipe_blocks()
        cls.keys, cls.cases = vectors()

    def test_readme_has_every_block(self):
        self.assertEqual(sorted(self.blocks),
                         ["cryptography", "pycryptodome", "shared", "usage"])
        self.assertGreater(len(self.cases), 10)

    def run_recipe(self, library, name, origin):
        """The shared block and one library's, over every vector and some
        strings that must not be read. The library block must have taken
        `name` from `origin`."""
        scope = {}
        exec(self.blocks["shared"], scope)
        exec(self.blocks[library], scope)
        self.assertIs(scope[name], getattr(origin, name))
        read, decrypt = scope["read_keyward"], scope["decrypt_ecb"]
        for textdata, expected in self.cases:
            self.assertEqual(read(textdata, self.keys, decrypt), expected, textdata)
            body = textdata.rindex("_") + 1
            lower = textdata[:body] + textdata[body:].lower()
            self.assertEqual(read(lower, self.keys, decrypt), expected, lower)
        swapped = {"4": self.keys["6"], "6": self.keys["4"]}
        good4 = "3DES_2_000000000000000000000000000000_BDC7F6958C8BC5CF"
        for bad, keys in [("bogus", self.keys), ("", self.keys),
                          ("3DES_2_000000000000000000000000000000_", self.keys),
                          ("3DES_2_000000000000000000000000000000_0011", self.keys),
                          ("3DES_2_000000000000000000000000000000_BD C7 F6 95 8C 8B C5 CF",
                           self.keys),
                          ("3DES_2_000000000000000000000000000000_BDC7F6958C8BC5CF\n", self.keys),
                          ("Encode_6_00000000000000000000000000000_BDC7F6958C8BC5CF", self.keys),
                          (good4, swapped),
                          (good4.replace("3DES_2_", "3des_2_"), self.keys)]:
            with self.assertRaises(ValueError, msg=repr(bad)):
                read(bad, keys, decrypt)
        self.assertEqual(read(good4, self.keys, decrypt), ("4", None, "a"))
        exec(self.blocks["usage"], scope)
        self.assertEqual(scope["result"], ("6", "1700000000123", "s3cret pw"))

    def test_cryptography_decrepit(self):
        fault = missing(DECREPIT)
        if fault:
            self.skipTest("no cryptography.hazmat.decrepit here (cryptography 43 and later): "
                          + fault)
        self.run_recipe("cryptography", "TripleDES", importlib.import_module(DECREPIT))

    def test_cryptography_primitives(self):
        fault = missing("cryptography.hazmat.primitives.ciphers.algorithms")
        if fault:
            self.skipTest("cryptography is not installed: " + fault)
        algorithms = importlib.import_module("cryptography.hazmat.primitives.ciphers.algorithms")
        with warnings.catch_warnings():
            # Still there, but deprecated, from release 43 on.
            warnings.simplefilter("ignore")
            old = getattr(algorithms, "TripleDES", None)
        if old is None:
            self.skipTest("this cryptography has TripleDES only in hazmat.decrepit")
        # The old place even where the new one exists.
        with mock.patch.dict(sys.modules, {DECREPIT: None}), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            self.run_recipe("cryptography", "TripleDES", algorithms)

    def test_pycryptodome(self):
        fault = missing("Cryptodome.Cipher.DES3")
        if fault:
            self.skipTest("pycryptodome (module Cryptodome) is not installed: " + fault)
        self.run_recipe("pycryptodome", "DES3", importlib.import_module("Cryptodome.Cipher"))


if __name__ == "__main__":
    unittest.main()
