// The name CTest gives each gtest case is the one a failure report shows and `ctest -R` or
// `--gtest_filter` is given back: it must be printable, be the case's own gtest name, and come out the
// same in two fresh listings of its binary (a parameter's printed bytes do not).
//   node test_names.mjs <ctest> <build folder>
import { execFileSync } from 'node:child_process';

const [ctest, build] = process.argv.slice(2);
const shown = JSON.parse(
  execFileSync(ctest, ['--test-dir', build, '--show-only=json-v1'], { maxBuffer: 1 << 28, encoding: 'latin1' }),
);

// "Suite." lines, then "  case" lines; a "  # ..." comment follows either and is not part of the name.
function listing(binary, cwd) {
  const text = execFileSync(binary, ['--gtest_list_tests'], { cwd, maxBuffer: 1 << 28, encoding: 'latin1' });
  const names = [];
  let suite = '';
  for (const line of text.split('\n')) {
    if (line === '') continue;
    const name = line.replace(/ {2}#.*$/, '');
    if (!line.startsWith(' ')) suite = name;
    else names.push(suite + name.trim());
  }
  return names;
}

const printable = /^[\x21-\x7e]+$/;
const faults = [];
const byBinary = new Map();
for (const test of shown.tests) {
  const command = test.command ?? [];
  const filter = command.find((a) => a.startsWith('--gtest_filter='));
  if (!filter) continue;
  const cwd = test.properties?.find((p) => p.name === 'WORKING_DIRECTORY')?.value;
  if (!byBinary.has(command[0])) byBinary.set(command[0], { cwd, tests: [] });
  byBinary.get(command[0]).tests.push({ name: test.name, filter: filter.slice('--gtest_filter='.length) });
}

for (const [binary, { cwd, tests }] of byBinary) {
  const first = listing(binary, cwd);
  const second = listing(binary, cwd);
  if (first.join('\n') !== second.join('\n')) {
    const changed = first.filter((name, i) => name !== second[i]).slice(0, 3);
    faults.push(`${binary}: two listings name the cases differently: ${JSON.stringify(changed)}`);
  }
  const listed = new Set(first);
  for (const { name, filter } of tests) {
    if (!printable.test(name)) faults.push(`${binary}: a name with unprintable bytes or blanks: ${JSON.stringify(name)}`);
    else if (name !== filter) faults.push(`${binary}: CTest name ${JSON.stringify(name)} is not the case's name ${filter}`);
    else if (!listed.has(name)) faults.push(`${binary}: ${name} is not in a fresh listing`);
  }
}

if (byBinary.size === 0) faults.push('no gtest case found');
for (const fault of faults) console.log(`FAIL: ${fault}`);
console.log(faults.length ? `${faults.length} faults` : `ok: every name of ${byBinary.size} binaries`);
process.exit(faults.length ? 1 : 0);
