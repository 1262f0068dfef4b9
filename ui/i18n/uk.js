// Ukrainian texts of the page.
window.MelvokI18n.add('uk', {
  "Link this computer to your phone": "Прив’яжіть цей комп’ютер до телефона",
  "Open Melvok on your phone.": "Відкрийте Melvok на телефоні.",
  "Go to Settings, then Linked devices.": "Перейдіть у «Налаштування», потім у «Пов’язані пристрої».",
  "Scan the code that appears here and enter the six digits.": "Відскануйте код, що з’явиться тут, і введіть шість цифр.",
  "Getting a code…": "Отримання коду…",
  "Linking is not available yet on this computer.": "Прив’язка на цьому комп’ютері поки недоступна.",
  "Could not reach the backend.": "Не вдалося зв’язатися з бекендом.",
  "A phone is waiting for your chats": "Телефон очікує на ваші чати",
  "Settings": "Налаштування",
  "Language": "Мова",
  "System language": "Мова системи",
  "Theme": "Тема",
  "Same as the system": "Як у системі",
  "Light": "Світла",
  "Dark": "Темна",
  "Text size": "Розмір тексту",
  "Show when I am typing": "Показувати, коли я друкую",
  "Show link previews": "Показувати попередній перегляд посилань",
  "Close": "Закрити",
  "Invitations to groups open on your phone.": "Запрошення до груп відкриваються на телефоні.",
  "Contact links open once this computer is linked.": "Посилання на контакти відкриються, щойно цей комп’ютер буде прив’язано."
});
