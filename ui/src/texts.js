// The interface texts: one row per key, "Ukrainian|English|Russian". The language index picks the part.
const ROWS = {
  // Client states and the status line
  connect: 'Підключення|Connecting|Подключение',
  checking: 'Перевірка файлів|Checking files|Проверка файлов',
  download: 'Завантаження оновлення|Downloading update|Загрузка обновления',
  paused: 'Завантаження призупинено|Download paused|Загрузка приостановлена',
  verify: 'Перевірка оновлення|Verifying update|Проверка обновления',
  apply: 'Встановлення оновлення|Applying update|Установка обновления',
  installed: 'Оновлення встановлено|Update installed|Обновление установлено',
  ready: 'Дані клієнта актуальні|Client data is up to date|Данные клиента актуальны',
  launch: 'Запуск гри|Starting game|Запуск игры',
  running: 'Гру запущено|Game running|Игра запущена',
  idle: 'Доступне оновлення|Update available|Доступно обновление',
  error: 'Оновлення зупинено|Update stopped|Обновление остановлено',
  noGame: 'Неповний клієнт|Incomplete game folder|Неполный клиент',
  gameError: 'Гра недоступна|Game unavailable|Игра недоступна',
  maintenance: 'Технічні роботи|Maintenance|Технические работы',
  pending: 'Завершити оновлення|Finish update|Завершить обновление',
  freshInstall: 'Встановлення гри|Game installation|Установка игры',
  inGame: 'У грі|In game|В игре',
  folderShort: 'Папка гри|Game folder|Папка игры',
  chooseHint: 'Виберіть порожню папку або готову гру|Select an empty folder or a complete game|Выберите пустую папку или готовую игру',
  opening: 'Підготовка до запуску…|Getting ready to launch…|Подготовка к запуску…',
  connecting: 'Читаємо підписаний каталог…|Reading signed catalog…|Читаем подписанный каталог…',
  checked: 'Перевірено файлів|Files checked|Проверено файлов',
  missing: 'Відсутні|Missing|Отсутствуют',
  changed: 'Змінені|Changed|Изменены',
  moreFiles: 'Ще файлів|More files|Ещё файлов',
  requiredSpace: 'Потрібно на диску з резервом|Disk space including reserve|Нужно на диске с запасом',
  mb: 'МБ/с|MB/s|МБ/с',
  mbSize: 'МБ|MB|МБ',
  gb: 'ГБ|GB|ГБ',

  // Main button and check button
  wait: 'Зачекайте|Please wait|Подождите',
  choose: 'Вибрати папку|Choose folder|Выбрать папку',
  update: 'Оновити|Update|Обновить',
  install: 'Встановити|Install|Установить',
  play: 'Грати|Play|Играть',
  pause: 'Пауза|Pause|Пауза',
  resume: 'Продовжити|Resume|Продолжить',
  retry: 'Повторити|Retry|Повторить',
  check: 'Повна перевірка файлів|Check all files|Полная проверка файлов',
  cancel: 'Скасувати|Cancel|Отменить',

  // Failures carried by client states, game options and command rejections
  signature: 'Недійсний підпис каталогу|Invalid catalog signature|Неверная подпись каталога',
  manifest: 'Некоректний каталог файлів|Invalid file catalog|Неверный каталог файлов',
  address: 'Потрібна HTTPS-адреса сервера|Use an HTTPS server URL|Укажите HTTPS-адрес сервера',
  expired: 'Перевірте дату та строк дії каталогу|Check clock and catalog expiry|Проверьте дату и срок действия каталога',
  rollback: 'Відхилено застарілий реліз|Older release rejected|Устаревшая версия отклонена',
  unsafePath: 'Виберіть звичайну локальну папку|Select a regular local folder|Выберите обычную локальную папку',
  protected: 'Папку патча path-2 захищено. Виберіть папку гри|Patch folder path-2 is protected. Choose the game folder|Папка патча path-2 защищена. Выберите папку игры',
  disk: 'Перевірте доступ до папки та файлів|Check folder and file permissions|Проверьте доступ к папке и файлам',
  space: 'Звільніть місце або змініть папку гри|Free up space or change the game folder|Освободите место или смените папку игры',
  locked: 'Файл зайнято. Закрийте гру|File in use. Close the game|Файл занят. Закройте игру',
  source: 'Локальне джерело недоступне|Local source unavailable|Нет доступа к источнику',
  network: 'Перевірте інтернет і повторіть спробу|Check your connection and retry|Проверьте интернет и повторите попытку',
  integrity: 'Хеш або розмір файла не збігається|File size or hash mismatch|Хеш или размер файла не совпадает',
  changedPlan: 'Файли змінилися. Повторіть перевірку|Files changed. Check again|Файлы изменились. Повторите проверку',
  cancelled: 'Скасовано. Файли можна перевірити знову|Cancelled. You can check again|Отменено. Повторите проверку',
  initialConflict: 'Стартовий файл змінено. Виберіть порожню папку.|Startup file changed. Select an empty folder.|Стартовый файл изменён. Выберите пустую папку.',
  gameDll623: 'Windows 623 · Конфлікт системної DLL|Windows 623 · System DLL conflict|Windows 623 · Конфликт системной DLL',
  gameRead: 'Перевірте доступ до L2.exe|Check L2.exe permissions|Проверьте доступ к L2.exe',
  gameMismatch: 'Невідома версія L2.exe|Unrecognized L2.exe|Неизвестная версия L2.exe',
  gameStart: 'Не вдалося запустити L2.exe|Could not start L2.exe|Не удалось запустить L2.exe',
  gameExit: 'Клієнт закрився. Перевірте файли|Client exited. Check files|Клиент закрылся. Проверьте файлы',
  elevation: 'Windows вимагає додаткових прав|Windows requires elevated privileges|Windows требует дополнительных прав',
  alreadyRunning: 'Спочатку закрийте гру|Close the game first|Сначала закройте игру',
  badIni: 'Невідомий формат Option.ini. Файл не змінено.|Unsupported Option.ini. File left unchanged.|Неподдерживаемый формат Option.ini. Файл не изменён.',
  badPref: 'Перевірте значення параметрів.|Check your settings.|Проверьте значения параметров.',
  profileError: 'Немає доступу до параметрів профілю Windows.|Windows profile settings unavailable.|Нет доступа к параметрам Windows.',
  badMod: 'Невірний пакет модифікації|Invalid mod package|Некорректная модификация',
  modConflict: 'Перевірте залежності та конфлікти модифікацій.|Check mod dependencies and conflicts.|Проверьте зависимости и конфликты модификаций.',
  modVersion: 'Пакет несумісний із цим релізом гри.|Mod not compatible with this game release.|Модификация несовместима с этим релизом.',

  // Launcher update
  launcher: 'Оновлення лаунчера|Launcher updates|Обновления лаунчера',
  currentApp: 'Лаунчер актуальний|Launcher is up to date|Лаунчер актуален',
  newApp: 'Доступна нова версія|New version available|Доступна новая версия',
  forcedApp: 'Для гри оновіть лаунчер|Update the launcher to play|Для игры обновите лаунчер',
  applyApp: 'Оновити й перезапустити|Update and restart|Обновить и перезапустить',
  laterApp: 'Пізніше|Later|Позже',
  back: 'Повернутися|Return|Вернуться',
  waitApp: 'Завершіть гру або дочекайтеся завершення роботи з файлами.|Close the game or wait for file operations to finish.|Закройте игру или дождитесь завершения работы с файлами.',
  failApp: 'Не вдалося перевірити оновлення. Спробуйте ще раз.|Could not verify the update. Please retry.|Не удалось проверить обновление. Попробуйте снова.',
  pathApp: 'Перевірте доступ до папки лаунчера та вільне місце.|Check launcher folder permissions and free space.|Проверьте доступ к папке лаунчера и свободное место.',
  restoreApp: 'Попередня версія збережена у файлі .previous поруч із лаунчером.|Previous version saved as .previous beside the launcher.|Предыдущая версия сохранена в файле .previous рядом с лаунчером.',
  history: 'Історія оновлень|Release history|История обновлений',
  noHistory: 'Історія тимчасово недоступна|Release history temporarily unavailable|История временно недоступна',

  // Tray block and diagnostics report
  trayTitle: 'Системний трей|System tray|Системный трей',
  closeTray: 'Згортати в трей при закритті|Close to system tray|Сворачивать в трей при закрытии',
  playTray: 'Згортати в трей після запуску гри|Hide in tray after launching the game|Сворачивать в трей после запуска игры',
  bootTray: 'Запускати разом із {system}|Start with {system}|Запускать вместе с {system}',
  trayHelp: 'Двічі клацніть іконку K, щоб повернутися. Щоб закрити лаунчер, виберіть «Вийти» в меню іконки.|Double-click K to restore. Choose Exit in its menu to quit.|Дважды нажмите на значок K, чтобы вернуться. Для завершения выберите «Выйти» в его меню.',
  trayMissing: 'Трей недоступний. Закриття вікна завершить роботу.|Tray unavailable. Closing the window will exit.|Трей недоступен. Закрытие окна завершит работу.',
  autoError: 'Не вдалося змінити автозапуск у {system}.|Could not change {system} startup settings.|Не удалось изменить автозапуск {system}.',
  report: 'Зберегти звіт про роботу|Save diagnostic report|Сохранить отчёт о работе',
  reportHelp: 'До 96 останніх подій цього сеансу без адрес, шляхів і персональних даних. Звіт збережеться лише на вашому ПК.|Up to 96 session events without addresses, paths or personal data. Saved on this PC only.|До 96 событий сеанса без адресов, путей и личных данных. Отчёт останется на этом ПК.',
  reportOk: 'Звіт збережено.|Report saved.|Отчёт сохранён.',
  reportFailed: 'Виберіть нове ім’я файлу .txt і папку з правом запису.|Choose a new .txt filename and a writable folder.|Выберите новое имя файла .txt и доступную для записи папку.',

  // Hints
  note: 'Виберіть порожню папку або папку з грою. Перед оновленням закрийте гру. Патч може оновити окремі DLL. Ваші налаштування збережуться.|Choose an empty folder or your game folder. Close the game before updating. Patches may update selected DLLs. Your settings are preserved.|Выберите пустую папку или папку с игрой. Закройте игру перед обновлением. Патч может обновить отдельные DLL. Ваши настройки сохранятся.',
  protect: 'Зміни стосуються лише цієї папки. Копії замінених файлів залишаться в .kestrova-update. Закрийте гру перед оновленням.|Only this folder will be updated. Backups are kept in .kestrova-update. Please close the game first.|Изменения коснутся только этой папки. Копии заменённых файлов останутся в .kestrova-update. Закройте игру.',
  freshHint: 'Вибрано порожню папку. Разом із даними гри встановимо L2.exe, бібліотеки, GameGuard і початкові налаштування. Гра автоматично не запускається.|This folder is empty. Setup includes L2.exe, libraries, GameGuard and initial settings. The game will not start automatically.|Выбрана пустая папка. Вместе с данными игры установим L2.exe, библиотеки, GameGuard и начальные настройки. Игра не запустится автоматически.',
  windowsProfile: 'Для всіх копій гри в цьому профілі Windows. Мова лаунчера налаштовується окремо.|For all game copies in this Windows profile. Launcher language is set separately.|Для всех копий игры в этом профиле Windows. Язык лаунчера настраивается отдельно.',
  prefsSaved: 'Збережено. Зміни діятимуть після запуску гри.|Saved. Changes take effect at next launch.|Сохранено. Изменения вступят в силу при запуске игры.',
  restoreTip: 'Щоб застосувати стандартні параметри, натисніть «Зберегти».|Select Save to apply defaults.|Нажмите «Сохранить», чтобы применить настройки по умолчанию.',
  modHint: 'Вибір зберігається для цієї папки гри. Після зміни лаунчер перевірить файли.|Saved for this game folder. Files will be checked after a change.|Выбор сохраняется для этой папки. После изменения начнётся проверка.',
  emptyMods: 'Модифікацій поки немає|No mods available yet|Модификаций пока нет',
  emptyHint: 'Опубліковані доповнення з’являться тут автоматично.|Published add-ons will appear here automatically.|Опубликованные дополнения появятся здесь автоматически.',
  adaptive: 'Авто · до 30 FPS|Auto · up to 30 FPS|Авто · до 30 FPS',
  ecoRate: '15 FPS · Економний|15 FPS · Economy|15 FPS · Экономный',

  // Site view
  nodata: 'Немає даних|No data|Нет данных',
  online: 'Онлайн|Online|Онлайн',
  offline: 'Офлайн|Offline|Офлайн',
  server: 'Сервер|Server|Сервер',
  news: 'Новини світу|World news|Новости мира',
  onSite: 'На сайті|On the website|На сайте',
  feature: 'Анонс|Spotlight|Анонс',
  important: 'Важливо|Important|Важно',
  siteNews: 'Новини|News|Новости',
  aboutSite: 'Про сервер|About the server|О сервере',
  rankings: 'Статистика|Rankings|Статистика',
  forum: 'Форум|Forum|Форум',
  playersTag: 'Гравці|Players|Игроки',
  worldTag: 'Спільнота|Community|Сообщество',
  goSite: 'Відкрити на сайті|View on website|Открыть на сайте',
  account: 'Особистий кабінет|My account|Личный кабинет',
  website: 'Сайт проєкту|Website|Сайт проекта',
  join: 'Реєстрація|Register|Регистрация',
  supportMenu: 'Підтримка|Support|Поддержка',

  // Window tools, tooltips and the news rail
  rotateHero: 'Потягніть, щоб повернути • Клацніть для жесту|Drag to rotate • Click for a gesture|Потяните, чтобы повернуть • Нажмите для жеста',
  autoHero: 'Автоповорот|Auto-rotate|Автоповорот',
  settings: 'Налаштування|Settings|Настройки',
  lang: 'Мова|Language|Язык',
  min: 'Згорнути|Minimize|Свернуть',
  close: 'Закрити|Close|Закрыть',
  expand: 'Розгорнутий режим|Expanded mode|Развёрнутый режим',
  shrink: 'Компактний режим|Compact mode|Компактный режим',
  prev: 'Попередня|Previous|Предыдущая',
  next: 'Наступна|Next|Следующая',
  more: 'Читати далі|Read more|Читать далее',
  previousSocial: 'Попередні соцмережі|Previous social links|Предыдущие соцсети',
  nextSocial: 'Інші соцмережі|More social links|Другие соцсети',

  // Client folder and update dialogs
  client: 'Файли клієнта|Client files|Файлы клиента',
  defRoot: 'Визначити автоматично|Detect automatically|Определить автоматически',
  saveScan: 'Зберегти й перевірити|Save and check|Сохранить и проверить',
  details: 'Підтвердіть оновлення|Confirm update|Подтвердите обновление',
  foundClients: 'Знайдені клієнти|Detected clients|Найденные клиенты',
  openGameDir: 'Відкрити папку гри|Open game folder|Открыть папку игры',

  // Settings pages and the general page
  general: 'Загальні|General|Общие',
  clientPage: 'Клієнт гри|Game client|Клиент игры',
  picture: 'Графіка та звук|Graphics & audio|Графика и звук',
  mods: 'Модифікації|Mods|Модификации',
  downloads: 'Завантаження|Downloads|Загрузки',
  about: 'Про лаунчер|About|О лаунчере',
  motion: 'Менше анімації|Reduce motion|Меньше анимации',
  theme: 'Колір смуги прогресу|Progress bar color|Цвет полосы прогресса',
  gold: 'Золото|Gold|Золото',
  green: 'Смарагд|Emerald|Изумруд',
  red: 'Рубін|Ruby|Рубин',
  frameRate: 'Частота кадрів 3D|3D frame rate|Частота кадров 3D',

  // Game options form
  gameLang: 'Мова гри|Game language|Язык игры',
  screen: 'Роздільність|Resolution|Разрешение',
  customRes: 'Власний розмір|Custom size|Свой размер',
  fullscreen: 'На весь екран|Fullscreen|Во весь экран',
  texture: 'Якість текстур|Texture quality|Качество текстур',
  high: 'Висока|High|Высокое',
  mid: 'Середня|Medium|Среднее',
  low: 'Низька|Low|Низкое',
  models: 'Детальні моделі|Detailed models|Детальные модели',
  shadows: 'Тіні персонажів|Character shadows|Тени персонажей',
  decor: 'Деталі оточення|Environment details|Детали окружения',
  smooth: 'Трилінійна фільтрація|Trilinear filtering|Трилинейная фильтрация',
  effects: 'Звукові ефекти|Sound effects|Звуковые эффекты',
  music: 'Музика|Music|Музыка',
  savePrefs: 'Зберегти|Save|Сохранить',
  resetPrefs: 'За замовчуванням|Defaults|По умолчанию',

  // Downloads page
  speedLimit: 'Обмеження швидкості|Download limit|Ограничение скорости',
  unlimited: 'Без обмежень|Unlimited|Без ограничений',
  parallel: 'Паралельні завантаження|Parallel downloads|Параллельные загрузки',
  autoCount: 'Автоматично|Automatic|Автоматически',

  // Mods page
  disableMod: 'Вимкнути|Disable|Отключить',
  requireMod: 'Потребує|Requires|Требует',
  conflictMod: 'Конфліктує|Conflicts|Конфликтует',
  gameBuild: 'Реліз гри|Game release|Релиз игры',
  refreshPage: 'Оновити список|Refresh list|Обновить список',
};

export const LANGUAGES = ['uk', 'en', 'ru'];
export const LANGUAGE_NAMES = ['Українська', 'English', 'Русский'];
export const LANGUAGE_CODES = ['UA', 'EN', 'RU'];

const own = Object.prototype.hasOwnProperty;
let language = 0;

export function set_text_language(index) {
  language = index === 1 || index === 2 ? index : 0;
}

export function text_language() {
  return language;
}

export function has_text(key) {
  return typeof key === 'string' && own.call(ROWS, key);
}

export function text_keys() {
  return Object.keys(ROWS);
}

// The platform the build runs on, as the backend's start script names it; "Windows x64" when it names none.
const PLATFORMS = ['Windows x64', 'Linux x64'];
export function platform_name() {
  const name = globalThis.__KD_PLATFORM__;
  return PLATFORMS.includes(name) ? name : PLATFORMS[0];
}

// A key without a row (never passed by the page or the backend) shows as itself. "{system}" in a row is the
// name of the system the build runs on.
export function text(key, index = language) {
  if (!has_text(key)) return String(key);
  return ROWS[key].split('|')[index].replaceAll('{system}', platform_name().split(' ')[0]);
}

// The text for a rejection or an error member: its own row when it names one, else the `disk` text.
export function error_text(value) {
  const key = String(value);
  return text(has_text(key) ? key : 'disk');
}
