#!/usr/bin/env python3
"""scripts/install-opencode against a scripted npm on PATH: the install it
asks for reads the user's and the machine's npm configuration (a certificate
authority, a proxy or a registry set there), not the files npm would take
under --prefix alone (<prefix>/etc/npmrc) or in the scratch home; and it
leaves the user's home as it was."""

import json
import os
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "install-opencode")

# npm as the script meets it: "config get" answers from the environment it
# runs in (npm's own rule: NPM_CONFIG_* first, else the defaults); "install"
# writes its arguments down and installs a program that says its version.
FAKE_NPM = r'''#!/usr/bin/env python3
import json, os, sys
args = sys.argv[1:]
if args[:2] == ["config", "get"]:
    name = args[2]
    defaults = {"userconfig": os.path.join(os.environ["HOME"], ".npmrc"),
                "globalconfig": os.environ["FAKE_NPM_PREFIX"] + "/etc/npmrc"}
    print(os.environ.get("NPM_CONFIG_" + name.upper(), defaults[name]))
    sys.exit(0)
if args[:1] == ["install"]:
    with open(os.environ["FAKE_NPM_LOG"], "a") as log:
        log.write(json.dumps({"args": args, "home": os.environ["HOME"]}) + "\n")
    prefix = args[args.index("--prefix") + 1]
    version = args[-1].split("@")[-1]
    package = os.path.join(prefix, "node_modules", "opencode-ai")
    os.makedirs(package, exist_ok=True)
    with open(os.path.join(package, "package.json"), "w") as manifest:
        json.dump({"version": version}, manifest)
    bin_dir = os.path.join(prefix, "node_modules", ".bin")
    os.makedirs(bin_dir, exist_ok=True)
    program = os.path.join(bin_dir, "opencode")
    with open(program, "w") as out:
        out.write("#!/bin/sh\necho " + version + "\n")
    os.chmod(program, 0o755)
    sys.exit(0)
sys.exit("unexpected npm call: " + " ".join(args))
'''


def option(args, name):
    return args[args.index(name) + 1]


class InstallOpencodeNpmConfig(unittest.TestCase):
    def run_install(self, environment):
        with tempfile.TemporaryDirectory() as root:
            bin_dir = os.path.join(root, "bin")
            home = os.path.join(root, "home")
            os.makedirs(bin_dir)
            os.makedirs(home)
            npm = os.path.join(bin_dir, "npm")
            with open(npm, "w") as out:
                out.write(FAKE_NPM)
            os.chmod(npm, os.stat(npm).st_mode | stat.S_IXUSR)
            log = os.path.join(root, "npm.log")
            env = {
                "PATH": bin_dir + ":/usr/bin:/bin",
                "HOME": home,
                "VARN_PEER_TOOLS_DIR": os.path.join(root, "tools"),
                "FAKE_NPM_LOG": log,
                "FAKE_NPM_PREFIX": "/usr",
            }
            env.update(environment)
            done = subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(log) as lines:
                calls = [json.loads(line) for line in lines]
            self.assertEqual(len(calls), 1)
            self.assertEqual(os.listdir(home), [], "the user's home gained files")
            return calls[0], home

    def test_the_machines_and_the_users_configuration_are_named(self):
        cases = [
            ({}, "{home}/.npmrc", "/usr/etc/npmrc"),
            ({"NPM_CONFIG_USERCONFIG": "/srv/ca/user.npmrc", "NPM_CONFIG_GLOBALCONFIG": "/srv/ca/npmrc"},
             "/srv/ca/user.npmrc", "/srv/ca/npmrc"),
        ]
        for environment, userconfig, globalconfig in cases:
            with self.subTest(environment=environment):
                call, home = self.run_install(environment)
                args = call["args"]
                self.assertEqual(option(args, "--userconfig"), userconfig.format(home=home))
                self.assertEqual(option(args, "--globalconfig"), globalconfig)
                # opencode's install step runs in a scratch home, not the user's.
                self.assertNotEqual(call["home"], home)


if __name__ == "__main__":
    unittest.main()
