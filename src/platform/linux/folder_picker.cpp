#include "platform/folder_picker.h"

namespace pelicove::platform {
namespace {

// Fixed text: the folder and the description are read from the environment and only ever
// expanded inside double quotes. zenity and kdialog end with 1 when the user cancels; their
// output ends with a line break, which the "x" guard keeps apart from one the path may end with.
constexpr const char* kScript = R"sh(
start=${PELICOVE_CURRENT_DIR-}
[ -d "$start" ] || start=${HOME-/}
case $start in /*) ;; *) start=/ ;; esac
desc=${PELICOVE_FOLDER_DESC-}
if command -v zenity >/dev/null 2>&1; then
  chosen=$(zenity --file-selection --directory --title="$desc" --filename="${start%/}/"; code=$?; printf x; exit $code)
elif command -v kdialog >/dev/null 2>&1; then
  chosen=$(kdialog --title "$desc" --getexistingdirectory "$start"; code=$?; printf x; exit $code)
else
  echo 'no folder dialog: neither zenity nor kdialog is installed' >&2
  exit 127
fi
code=$?
[ "$code" -eq 1 ] && exit 0
[ "$code" -eq 0 ] || exit "$code"
nl='
'
chosen=${chosen%x}
chosen=${chosen%"$nl"}
[ -n "$chosen" ] || exit 0
printf '%s' "$chosen" | base64 -w 0
)sh";

}  // namespace

Result<std::string> runFolderPicker(const std::string& current, const std::string& description,
                                    const CommandRunner& run, std::chrono::milliseconds limit) {
  ChildRequest request{{"/bin/sh", "-c", kScript, "pelicove-folder-picker"},
                       {"PELICOVE_CURRENT_DIR=" + current, "PELICOVE_FOLDER_DESC=" + description},
                       limit};
  const ChildResult result = run(request);
  if (auto st = childStatus(request, result); !st) return st.takeError();
  return result.out;
}

}  // namespace pelicove::platform
