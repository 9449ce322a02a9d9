#!/usr/bin/python3
"""Reference side of the JSON corpus test, using Python's json module.

  json_reference.py generate DIR COUNT SEED   writes DIR/doc_<i>.json, valid random documents
  json_reference.py check DIR COUNT           compares each document with what our printer made
                                              of it (DIR/doc_<i>.compact and DIR/doc_<i>.pretty)

Documents keep to what both readers agree on: unique keys (ignoring case), integers that fit in
64 bits, and doubles that need no more than 17 fraction digits. Our printer writes doubles with
six significant decimals, so doubles compare with a relative tolerance.
"""
import json
import math
import random
import sys

ALPHABET = ['a', 'B', ' ', '"', '\\', '/', '\n', '\t', '\b', '\f', '\r', '\x01', '\x1f', '\x7f',
            'é', 'ß', '€', '中', '\U0001F600', '\U00010348', 'z', '0']


def random_text(rng, length):
    return ''.join(rng.choice(ALPHABET) for _ in range(length))


def random_number(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.randrange(-1000, 1000)
    if kind == 1:
        return rng.randrange(-(2 ** 63), 2 ** 63)
    if kind == 2:
        return round(rng.uniform(-1e6, 1e6), rng.randrange(0, 7))
    if kind == 3:  # small magnitudes, written by repr with an exponent
        return float('%.6g' % (rng.uniform(1, 10) * 10 ** rng.randrange(-10, -4)))
    if kind == 4:
        return float('%.9g' % rng.uniform(-1e12, 1e12))
    return rng.choice([0, 0.0, -0.0, 1.5, 2.0, 1e-5, 123456789.125])


def random_value(rng, depth):
    kind = rng.randrange(8 if depth < 6 else 5)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return random_number(rng)
    if kind in (3, 4):
        return random_text(rng, rng.randrange(0, 12))
    if kind == 5:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
    members = {}
    seen = set()
    for _ in range(rng.randrange(0, 6)):
        key = random_text(rng, rng.randrange(0, 8))
        if key.lower() in seen:
            continue
        seen.add(key.lower())
        members[key] = random_value(rng, depth + 1)
    return members


def generate(directory, count, seed):
    rng = random.Random(seed)
    for i in range(count):
        value = random_value(rng, 0)
        if i % 3 == 0:
            value = {'root': value, 'list': [random_value(rng, 1) for _ in range(3)]}
        indent = rng.choice([None, 1, 4, '\t'])
        text = json.dumps(value, ensure_ascii=rng.random() < 0.5, indent=indent)
        with open('%s/doc_%d.json' % (directory, i), 'w', encoding='utf-8') as f:
            f.write(text)


def same(expected, actual, path):
    if isinstance(expected, bool) or expected is None or isinstance(expected, str):
        if expected != actual or type(expected) != type(actual):
            return '%s: expected %r, got %r' % (path, expected, actual)
        return None
    if isinstance(expected, (int, float)):
        if isinstance(actual, bool) or not isinstance(actual, (int, float)):
            return '%s: expected number %r, got %r' % (path, expected, actual)
        if isinstance(expected, int) and isinstance(actual, int):
            return None if expected == actual else '%s: %r != %r' % (path, expected, actual)
        if not math.isclose(expected, actual, rel_tol=1e-6, abs_tol=1e-6):
            return '%s: %r != %r' % (path, expected, actual)
        return None
    if isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            return '%s: expected list of %d, got %r' % (path, len(expected), actual)
        for i, (e, a) in enumerate(zip(expected, actual)):
            problem = same(e, a, '%s[%d]' % (path, i))
            if problem:
                return problem
        return None
    if not isinstance(actual, dict) or list(actual.keys()) != list(expected.keys()):
        return '%s: expected keys %r, got %r' % (path, list(expected.keys()), actual)
    for key in expected:
        problem = same(expected[key], actual[key], '%s.%r' % (path, key))
        if problem:
            return problem
    return None


def check(directory, count):
    failures = 0
    for i in range(count):
        base = '%s/doc_%d' % (directory, i)
        with open(base + '.json', encoding='utf-8') as f:
            expected = json.load(f)
        for suffix in ('.compact', '.pretty'):
            try:
                with open(base + suffix, encoding='utf-8') as f:
                    actual = json.load(f)
            except (OSError, ValueError) as error:
                print('%s%s: unreadable: %s' % (base, suffix, error))
                failures += 1
                continue
            problem = same(expected, actual, '$')
            if problem:
                print('%s%s: %s' % (base, suffix, problem))
                failures += 1
    print('%d documents, %d failures' % (count, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    if sys.argv[1] == 'generate':
        generate(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        sys.exit(0)
    sys.exit(check(sys.argv[2], int(sys.argv[3])))
