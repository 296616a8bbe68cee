#include "config/config.h"

namespace wexlo {

// config.json.md, written beside the first template. It names "7z" as the
// default 7-Zip while the template holds the full path: both are meant.
const std::string_view commentContent = R"md(# Wexlo 配置文件说明

## 字段说明

| 字段 | 类型 | 默认值 | 说明 |
|------|------|--------|------|
| scan_dirs | []string | ["."] | 要扫描的目录列表 |
| file_types | []string | [".rar", ".zip"] | 要处理的压缩包扩展名 |
| interval | int | 5 | 扫描间隔，单位：分钟 |
| overwrite | bool | false | 是否覆盖已经存在的文件 |
| password | string 或 []string | "" | 压缩包密码，可选；多个密码写成列表，依次尝试 |
| seven_zip_path | string | "7z" | 7-Zip 可执行文件路径 |
| skip_if_exist | bool | true | 目标目录已经存在时是否跳过 |
| file_stable_seconds | int | 10 | 文件至少保持不变多少秒后才开始处理 |

## 日期变量

扫描目录中可以使用日期变量 `{yyyymmdd}`，每次扫描时替换为当天的日期。例如：

```
./downloads/{yyyymmdd}
```

在 2026 年 9 月 4 日运行时会变成 `./downloads/20260904`。

## 多目录扫描

`scan_dirs` 可以列出多个目录，程序会依次扫描，例如：

```json
"scan_dirs": [
    "D:\\downloads",
    "D:\\data\\{yyyymmdd}",
    "E:\\incoming"
]
```

## 多个密码

来自不同来源的压缩包常常各有各的密码。`password` 可以写成列表，程序按列表顺序逐个尝试，直到有一个能解压为止，例如：

```json
"password": [
    "first-secret",
    "second-secret"
]
```

每个错误的密码都要多运行一次 7-Zip。只有 7-Zip 报告密码错误时才会换下一个密码；其他失败（例如下载不完整、磁盘已满）立即结束尝试。程序运行期间，同一个压缩包再次处理时先尝试上次成功的那个密码。`""` 和 `[]` 都表示不使用密码；列表中不能有空文本 `""`，列表中的 `null` 会被忽略。

## 7-Zip

如果 7z 已在可执行文件搜索路径（PATH）中，可以设置为：

```json
"seven_zip_path": "7z"
```

否则请填写完整路径，例如：

```json
"seven_zip_path": "C:\\Program Files\\7-Zip\\7z.exe"
```

## 注意事项

1. `file_stable_seconds` 用于避免解压仍在下载中的压缩包：文件的大小和修改时间在这段时间内保持不变后才会处理。
2. 密码以明文形式保存在 config.json 中，请妥善保管该文件。
3. 当 `skip_if_exist=true` 时，如果压缩包的目标目录已经存在，将跳过该压缩包。
)md";

}  // namespace wexlo
