#!/usr/bin/env bash
# msi-extras.sh MSI: adds to a package that wixl made what wixl cannot say:
# - the install folder on the user's PATH, so that dravolt-cli and kalvex-cli run from any new
#   console: a row of the Environment table ("=-PATH": set at install, taken off at uninstall,
#   per user; "[~];" appends to the user's PATH, whose other entries stay) and the two standard
#   actions that write and remove environment strings;
# - the install folder in "Apps & features" (ARPINSTALLLOCATION, set from INSTALLDIR once the
#   folders are resolved) and the installed size in kilobytes (ARPSIZE) of the files staged in
#   the folder given as the second argument.
set -euo pipefail
msi=$1 stage=$2
tables=$(msiinfo tables "$msi")
has() { grep -qx "$1" <<<"$tables"; }
queries=()
has Environment || queries+=("CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)")
has CustomAction || queries+=("CREATE TABLE \`CustomAction\` (\`Action\` CHAR(72) NOT NULL, \`Type\` SHORT NOT NULL, \`Source\` CHAR(72), \`Target\` CHAR(255), \`ExtendedType\` LONG PRIMARY KEY \`Action\`)")
size=$(du -sk --apparent-size "$stage" | cut -f1)
queries+=(
  "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('UserPath', '=-PATH', '[~];[INSTALLDIR]', 'Programs')"
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
  "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetInstallLocation', 1001)"
  "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('ARPSIZE', '$size')"
)
for q in "${queries[@]}"; do
  msibuild "$msi" -q "$q"
done
