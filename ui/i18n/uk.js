// Ukrainian texts of the page.
window.MelvokI18n.add('uk', {
  "Link this computer to your phone": "Прив’яжіть цей комп’ютер до телефона",
  "Open Melvok on your phone.": "Відкрийте Melvok на телефоні.",
  "Go to Settings, then Linked devices.": "Перейдіть у «Налаштування», потім у «Пов’язані пристрої».",
  "Scan the code that appears here and enter the six digits.": "Відскануйте код, що з’явиться тут, і введіть шість цифр.",
  "Getting a code…": "Отримання коду…",
  "Linking is not available yet on this computer.": "Прив’язка на цьому комп’ютері поки недоступна.",
  "Could not reach the backend.": "Не вдалося зв’язатися з бекендом.",
  "A phone is waiting for your chats": "Телефон очікує на ваші чати"
});
