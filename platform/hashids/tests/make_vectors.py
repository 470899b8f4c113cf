#!/usr/bin/python3
"""Prints the test vectors of our Hashids layer (hashids_vectors.inc).

Made with Debian's python3-hashids, which only the tests use:
  /usr/bin/python3 make_vectors.py > hashids_vectors.inc
"""
import hashids

DEFAULT = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
CASES = [
    # (salt, min_length, alphabet, numbers)
    ("", 0, DEFAULT, [0]),
    ("", 0, DEFAULT, [1, 2, 3]),
    ("this is my salt", 0, DEFAULT, [12345]),
    ("this is my salt", 0, DEFAULT, [683, 94108, 123, 5]),
    ("this is my salt", 8, DEFAULT, [1]),
    ("this is my salt", 30, DEFAULT, [1, 2, 3]),
    ("Orb1onSa1t7", 0, DEFAULT, [0]),
    ("Orb1onSa1t7", 0, DEFAULT, [48213]),
    ("Orb1onSa1t7", 0, DEFAULT, [1234567890123]),
    ("Orb1onSa1t7", 0, DEFAULT, [2**63]),
    ("Orb1onSa1t7", 0, DEFAULT, [2**64 - 1]),
    ("Orb1onSa1t7", 0, DEFAULT, [7, 0, 2**64 - 1]),
    ("Orb1onSa1t7", 12, DEFAULT, [48213]),
    ("Orb1onSa1t7", 0, "0123456789abcdef", [1234567]),
    ("Orb1onSa1t7", 0, "abcdefghijklmnopqrstuvwxyz", [99, 100]),
    ("Orb1onSa1t7", 5, "0123456789ABCDEFGHIJ", [3]),
    ("a salt that is longer than the alphabet it shuffles, by some way", 0, DEFAULT, [42]),
]

print("// Made by make_vectors.py with python3-hashids; do not edit by hand.")
print("// {salt, min_length, alphabet, {numbers}, text}")
for salt, min_length, alphabet, numbers in CASES:
    text = hashids.Hashids(salt=salt, min_length=min_length, alphabet=alphabet).encode(*numbers)
    nums = ", ".join("%dull" % n for n in numbers)
    print('{"%s", %d, "%s", {%s}, "%s"},' % (salt, min_length, alphabet, nums, text))
